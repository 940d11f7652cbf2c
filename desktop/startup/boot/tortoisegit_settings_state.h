// The shared object of the TortoiseGit settings commands: the pending preview.
#pragma once

#include <memory>

namespace app {

// No pending preview; the TortoiseGit settings feature fills it in.
struct TortoiseGitSettingsState {};

}  // namespace app

namespace app::boot {

inline std::shared_ptr<TortoiseGitSettingsState> make_tortoisegit_settings_state() {
  return std::make_shared<TortoiseGitSettingsState>();
}

}  // namespace app::boot
