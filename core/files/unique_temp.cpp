/*
 * Writes the bytes to a new sibling file, flushes it and renames it over the target, so readers of
 * the path find either the old content or the new.
 */
#include "core/files/unique_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace files {

std::optional<TempFailure> replace_via_unique_temp(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path parent = target.parent_path();
  // The same folder keeps the rename within one filesystem: "d/a.txt" gives "d/.a.txt.XXXXXX",
  // whose last six characters mkostemp fills in place.
  std::string tmp = (parent / ("." + target.filename().native() + ".XXXXXX")).native();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return TempFailure{TempStep::Write, {errno, std::system_category()}, {}};
  auto fail = [&](TempStep step, int err) {
    // By the Rename step the descriptor has already been given to close, and its number may belong
    // to another file.
    if (step == TempStep::Write) ::close(fd);
    ::unlink(tmp.c_str());
    return TempFailure{step, {err, std::system_category()}, tmp};
  };
  ::fchmod(fd, 0644);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(TempStep::Write, errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return fail(TempStep::Write, errno);
  if (::close(fd) != 0) return fail(TempStep::Rename, errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(TempStep::Rename, errno);
  return std::nullopt;
}

}  // namespace files
