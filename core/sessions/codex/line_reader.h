// Bounded line reading of rollout files: an 8 KiB buffer, a budget of bytes that may be consumed and
// a cap on the bytes kept, so that an overlong line is consumed without ever being held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sessions::codex {

inline constexpr std::size_t kReadBuffer = 8 * 1024;

// Reads an open descriptor from a start offset; the descriptor stays the caller's.
class LineReader {
 public:
  explicit LineReader(int fd, std::uint64_t offset = 0) : fd_(fd), offset_(offset) {}
  std::uint64_t position() const { return offset_; }

  enum class Outcome : std::uint8_t { Line, Eof, Error };
  struct Line {
    std::uint64_t consumed = 0;  // bytes taken, the newline included
    std::uint64_t end_offset = 0;
    bool newline = false;
    bool over_max = false;  // the content was dropped
  };
  struct Read {
    Outcome outcome = Outcome::Eof;
    int error = 0;  // errno of an Error
    Line line;
  };

  // Consumes up to and including the next newline but never more than `budget` bytes; `content`
  // gets the bytes before the newline while they stay within `max`, and is left empty once the line
  // would exceed it. A carriage return stays in the content.
  Read read_line_limited(std::uint64_t budget, std::size_t max, std::string& content);

 private:
  int fd_;
  std::uint64_t offset_;
  char buf_[kReadBuffer];
  std::size_t pos_ = 0, len_ = 0;
};

// Reads up to `size` bytes at `offset`, retrying short reads; answers the bytes read or -errno.
long long read_at(int fd, char* out, std::size_t size, std::uint64_t offset);

}  // namespace sessions::codex
