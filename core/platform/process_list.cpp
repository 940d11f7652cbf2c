/*
 * Looks for a process by command name, comparing the first line of each numbered /proc folder's
 * comm file with it.
 */
#include "core/platform/process_list.h"

#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>

namespace platform::process {

std::expected<bool, std::error_code> image_running(std::string_view name) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return std::unexpected(std::error_code(errno, std::generic_category()));
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string pid = entry->d_name;
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid.front()))) continue;
    // A process may end after it was listed; the open then fails and the entry is skipped.
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string command;
    if (comm && std::getline(comm, command) && command == name) return true;
  }
  return false;
}

}  // namespace platform::process
