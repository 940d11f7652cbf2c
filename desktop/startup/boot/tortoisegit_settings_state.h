// The shared object of the TortoiseGit settings commands: the pending preview, the registry root
// and the preview counter under one lock.
#pragma once

#include <memory>

#include "core/tortoisegit_settings/settings.h"

namespace app {

using TortoiseGitSettingsState = tortoisegit_settings::TortoiseGitSettingsState;

}  // namespace app

namespace app::boot {

inline std::shared_ptr<TortoiseGitSettingsState> make_tortoisegit_settings_state() {
  return std::make_shared<TortoiseGitSettingsState>();
}

}  // namespace app::boot
