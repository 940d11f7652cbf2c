/*
 * Opens and reads files on behalf of callers that must not hang or run out of memory on what a
 * path turns out to name. The opening step checks the type on the descriptor, and the reading step
 * builds on it, adding the size bound. Both report failure as a ReadRefusal, which turns itself
 * into text or an error.
 */
#include "core/files/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/fd.h"

namespace files {

std::string ReadRefusal::text() const {
  switch (reason) {
    case Reason::NotRegular: return "not a regular file";
    // Whole MiB, rounded down: a limit of 2097152 bytes gives 2.
    case Reason::TooLarge: return "file larger than " + std::to_string(limit >> 20) + " MiB";
    case Reason::Open:
    case Reason::Read: break;
  }
  return errors::os_error_text(error);
}

errors::CoreError ReadRefusal::io_error(std::string_view context) const {
  if (reason == Reason::Open || reason == Reason::Read) return errors::io_error_errno(context, error);
  return errors::io_error_msg(context, text());
}

std::expected<Fd, ReadRefusal> open_regular_file(const std::filesystem::path& path, FinalLink link) {
  using R = ReadRefusal::Reason;
  auto refuse = [](R reason, int err = 0) { return std::unexpected(ReadRefusal{.reason = reason, .error = err}); };
  // O_NONBLOCK lets a FIFO with no writer open at once instead of waiting, so the type check below
  // is reached.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (link == FinalLink::Refuse ? O_NOFOLLOW : 0);
  Fd fd(::open(path.c_str(), flags));
  if (!fd) return refuse(R::Open, errno);
  struct stat st{};
  // Asking the descriptor, not the path, means the file checked is the file later read, even if
  // the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return refuse(R::Open, errno);
  if (S_ISDIR(st.st_mode)) return refuse(R::Open, EISDIR);
  if (!S_ISREG(st.st_mode)) return refuse(R::NotRegular);
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return refuse(R::Open, errno);
  return fd;
}

std::expected<std::string, ReadRefusal> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                          FinalLink link) {
  using R = ReadRefusal::Reason;
  auto refuse = [max_bytes](R reason, int err = 0) {
    return std::unexpected(ReadRefusal{.reason = reason, .error = err, .limit = max_bytes});
  };
  auto opened = open_regular_file(path, link);
  // Rebuilt rather than passed on, so that the refusal also carries this call's limit.
  if (!opened) return refuse(opened.error().reason, opened.error().error);
  Fd fd = std::move(*opened);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return refuse(R::Open, errno);
  // A file of exactly max_bytes passes; one known to be larger is refused before any memory is
  // reserved.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return refuse(R::TooLarge);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return refuse(R::Read, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) return refuse(R::TooLarge);  // grew while read
  }
  return out;
}

}  // namespace files
