/*
 * Cuts lines out of a descriptor through one buffer, whose unread bytes carry over to the next
 * call, and offers a positional read that leaves the descriptor's own offset alone.
 */
#include "core/sessions/codex/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sessions::codex {

LineReader::Read LineReader::read_line_limited(std::uint64_t budget, std::size_t max, std::string& content) {
  content.clear();
  Read r;
  Line& line = r.line;
  while (line.consumed < budget) {
    if (pos_ == len_) {
      ssize_t n;
      do n = ::read(fd_, buf_, sizeof buf_);
      while (n < 0 && errno == EINTR);
      if (n < 0) return Read{.outcome = Outcome::Error, .error = errno};
      if (n == 0) break;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    // Bytes beyond the budget are not searched and stay buffered for the next call.
    const std::size_t avail = static_cast<std::size_t>(std::min<std::uint64_t>(len_ - pos_, budget - line.consumed));
    const char* start = buf_ + pos_;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
    const std::size_t take = nl ? static_cast<std::size_t>(nl - start) + 1 : avail;
    const std::size_t keep = nl ? take - 1 : take;
    if (!line.over_max) {
      // The newline is not counted, so exactly `max` bytes still fit; past that, the rest of the
      // line is consumed without being stored.
      if (content.size() + keep > max) {
        line.over_max = true;
        content.clear();
      } else {
        content.append(start, keep);
      }
    }
    pos_ += take;
    line.consumed += take;
    offset_ += take;
    if (nl) {
      line.newline = true;
      break;
    }
  }
  // Reached at the end of the file or with a zero budget; a last line without a newline is still a
  // Line.
  if (line.consumed == 0) return Read{};
  line.end_offset = offset_;
  r.outcome = Outcome::Line;
  return r;
}

long long read_at(int fd, char* out, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(done);
}

}  // namespace sessions::codex
