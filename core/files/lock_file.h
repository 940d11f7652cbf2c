// An advisory lock across processes: flock(2) on a file of its own, held while the object lives.
// Processes that take the same lock file take turns; a process that ends (even killed) lets go.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/errors.h"
#include "core/files/fd.h"

namespace files {

class LockFile {
 public:
  // Opens `path` (created 0600 with its folder, never through a link) and takes the lock, waiting
  // as long as it takes when `bound` is none, else at most `bound`: none when another holder kept
  // it all that time. A path that cannot be opened or locked is an io error.
  static errors::Result<std::optional<LockFile>> take(const std::filesystem::path& path,
                                                      std::optional<std::chrono::milliseconds> bound);

 private:
  LockFile() = default;
  Fd fd_;  // closing it releases the lock
};

}  // namespace files
