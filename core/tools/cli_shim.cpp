/*
 * Builds the text of small launcher scripts for Windows and POSIX shells; nothing is written to
 * disk here.
 */
#include "core/tools/cli_shim.h"

#include "core/text/ascii.h"

namespace cli_shim {

std::string shim_target(std::string_view exe_path, std::string_view local_app_data) {
  // Trailing separators go first, so that the character after the prefix can be tested as the
  // separator. That test keeps "C:\Local" from matching "C:\LocalLow\a.exe".
  while (!local_app_data.empty() && (local_app_data.back() == '\\' || local_app_data.back() == '/'))
    local_app_data.remove_suffix(1);
  if (!local_app_data.empty() && exe_path.size() > local_app_data.size() &&
      text::ascii_iequal(exe_path.substr(0, local_app_data.size()), local_app_data) &&
      (exe_path[local_app_data.size()] == '\\' || exe_path[local_app_data.size()] == '/'))
    return "%LOCALAPPDATA%" + std::string(exe_path.substr(local_app_data.size()));
  return std::string(exe_path);
}

std::string cmd_text(std::string_view target) {
  return "@echo off\r\n\"" + std::string(target) + "\" %*\r\nexit /b %errorlevel%\r\n";
}

std::string posix_text(std::string_view exe_path) {
  std::string quoted = "'";
  for (char c : exe_path) {
    // Closes the quotes, adds an escaped quote and reopens them: a'b becomes 'a'\''b'.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += "'";
  return "#!/bin/sh\nexec " + quoted + " \"$@\"\n";
}

}  // namespace cli_shim
