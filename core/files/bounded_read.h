// Reading a file someone else named (a credentials file, a configuration pack, a configurator's
// template): a regular file only, opened without blocking so that a FIFO or a device never holds
// the caller, and at most a given number of bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/files/fd.h"

namespace files {

struct ReadRefusal {
  enum class Reason : std::uint8_t {
    Open,        // the open failed, or the path is a folder (EISDIR)
    NotRegular,  // a FIFO, a device, a socket
    TooLarge,    // more than the limit, on disk or while read
    Read,        // a read failed
  };
  Reason reason = Reason::Open;
  int error = 0;            // errno of Open and Read
  std::uint64_t limit = 0;  // bytes, for TooLarge

  // "not a regular file", "file larger than <n> MiB", or the system's error text.
  std::string text() const;
  // io {context, cause}: the system's error for Open and Read, text() for the others.
  errors::CoreError io_error(std::string_view context) const;
};

enum class FinalLink : std::uint8_t { Follow, Refuse /* ELOOP */ };

// The file opened for reading, when it is a regular file (the descriptor blocks again, as an
// ordinary one); TooLarge is never answered.
std::expected<Fd, ReadRefusal> open_regular_file(const std::filesystem::path& path, FinalLink link = FinalLink::Follow);

std::expected<std::string, ReadRefusal> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                                          FinalLink link = FinalLink::Follow);

}  // namespace files
