/*
 * Rewrites file times so that tests can present files as older than they are.
 */
#include "tests/support/file_age.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include <gtest/gtest.h>

namespace test {

// symlink_status does not follow links, so a link to a folder is aged itself and not entered. A
// failure is reported to the test and the rest is still aged.
void make_old(const std::filesystem::path& path) {
  timespec then[2];
  ::clock_gettime(CLOCK_REALTIME, &then[0]);
  then[0].tv_sec -= 3600;
  then[1] = then[0];
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)))
    for (const auto& e : std::filesystem::directory_iterator(path)) make_old(e.path());
  if (::utimensat(AT_FDCWD, path.c_str(), then, AT_SYMLINK_NOFOLLOW) != 0)
    ADD_FAILURE() << "cannot age " << path << ": " << errno;
}

// from_sys is needed because the file clock may count from another epoch.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds) {
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

}  // namespace test
