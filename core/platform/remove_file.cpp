/*
 * Checks with lstat that the entry itself is a regular file and then unlinks it; a refusal or
 * failed call comes back as an errno code, and success as an empty one.
 */
#include "core/platform/remove_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/paths/lexical.h"

namespace platform::remove_file {

namespace {

std::mutex fault_mutex;
std::function<int(const std::filesystem::path&)> fault;

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

}  // namespace

std::error_code remove_regular_file(const std::filesystem::path& path) {
  if (!paths::is_path_text(path.native())) return errno_code(EINVAL);
  {
    // The lock is still held while the hook runs, so a hook must not call
    // set_remove_fault_for_tests, which takes the same mutex.
    std::lock_guard lock(fault_mutex);
    if (fault)
      if (int e = fault(path); e != 0) return errno_code(e);
  }
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return errno_code(errno);
  if (S_ISDIR(st.st_mode)) return errno_code(EISDIR);
  if (S_ISLNK(st.st_mode)) return errno_code(ELOOP);
  if (!S_ISREG(st.st_mode)) return errno_code(EPERM);
  if (::unlink(path.c_str()) != 0) return errno_code(errno);
  return {};
}

void set_remove_fault_for_tests(std::function<int(const std::filesystem::path&)> f) {
  std::lock_guard lock(fault_mutex);
  fault = std::move(f);
}

}  // namespace platform::remove_file
