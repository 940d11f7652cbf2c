// The status of TortoiseGit for the settings screen: installation, version, the diff viewers, the
// three dark-theme switches and what keeps the dark theme from taking effect.
#pragma once

#include <string>

#include "core/errors.h"
#include "core/tortoisegit_settings/settings.h"

namespace tortoisegit_settings {

// The status answer (JSON text); reads only, under the state's lock.
errors::Result<std::string> settings_status(TortoiseGitSettingsState& state);

}  // namespace tortoisegit_settings
