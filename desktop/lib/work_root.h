// Well-known places derived from the environment and the settings file. The helpers that answer a
// path or a list never fail: they answer empty.
#pragma once

#include <filesystem>
#include <optional>

namespace app {

// The user's home folder: USERPROFILE, else HOME; "/home" when neither is set.
std::filesystem::path user_home_dir();
// The application data folder; none when it is unknown.
std::optional<std::filesystem::path> data_dir();
// The data folder joined with "logs"; none when the data folder is unknown.
std::optional<std::filesystem::path> logs_dir();

}  // namespace app
