/*
 * Reads or writes a whole file in one call, with the kernel refusing a link at the last component
 * as part of the open itself, so no separate check can go out of date.
 */
#include "core/files/no_follow.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/fd.h"
#include "core/files/whole_file.h"

namespace files {

namespace {
std::error_code last_error() { return {errno, std::system_category()}; }
}  // namespace

std::expected<std::optional<std::string>, std::error_code> read_no_follow(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // A missing file is a normal answer, distinct from an empty one, which gives an empty string.
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(last_error());
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

std::error_code write_no_follow(const std::filesystem::path& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return last_error();
  if (int err = write_all(fd.get(), bytes)) return {err, std::system_category()};
  // Closed by hand because the destructor would drop an error that the system reports only at
  // close.
  if (fd.close() != 0) return last_error();
  return {};
}

}  // namespace files
