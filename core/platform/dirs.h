// The user folders that the Windows environment variables name, resolved on this platform:
// LOCALAPPDATA, APPDATA and USERPROFILE when they hold an absolute path, else the XDG data home,
// the XDG config home and HOME; %TEMP% is a private folder under TMPDIR or /tmp.
#pragma once

#include <filesystem>
#include <optional>

#include "core/errors.h"

namespace platform::dirs {

// $LOCALAPPDATA, else $XDG_DATA_HOME, else $HOME/.local/share; none when none resolves.
std::optional<std::filesystem::path> local_app_data();
// $APPDATA, else $XDG_CONFIG_HOME, else $HOME/.config; none when none resolves.
std::optional<std::filesystem::path> roaming_app_data();
// $USERPROFILE, else $HOME; none when neither holds an absolute path.
std::optional<std::filesystem::path> user_home();
// A folder only this user can enter (mode 0700) under $TMPDIR or /tmp, created on first use.
// Refused when the name is taken by a link, a file or a folder of another user or with wider rights.
errors::Result<std::filesystem::path> temp_dir();

}  // namespace platform::dirs
