// The command shims that make the executable callable by name: the batch file of the Windows
// installation and its POSIX twin, both in the "bin" folder of the data folder.
#pragma once

#include <string>
#include <string_view>

namespace cli_shim {

inline constexpr std::string_view kCmdName = "korvane-manager.cmd";
inline constexpr std::string_view kPosixName = "korvane-manager";

// The executable's path, written "%LOCALAPPDATA%<rest>" when it lies inside that folder (compared
// without regard to ASCII case; the separator after it is '\' or '/').
std::string shim_target(std::string_view exe_path, std::string_view local_app_data);

// "@echo off", the quoted target with " %*", "exit /b %errorlevel%", each line ended by CR LF.
std::string cmd_text(std::string_view target);

// A shell script that runs the executable with every argument: exec '<path>' "$@".
std::string posix_text(std::string_view exe_path);

}  // namespace cli_shim
