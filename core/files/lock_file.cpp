/*
 * Takes an exclusive flock on a file, creating it and its folder when needed. The open descriptor
 * is the lock: it moves into the returned object on success and closes on every other way out.
 * With a bound the lock is polled with growing pauses; without one the kernel does the waiting.
 */
#include "core/files/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace files {

namespace fs = std::filesystem;

errors::Result<std::optional<LockFile>> LockFile::take(const fs::path& path, std::optional<std::chrono::milliseconds> bound) {
  // c_str() would end at the NUL, so a different, shorter path would be opened and locked.
  if (path.native().find('\0') != std::string::npos)
    return errors::fail(errors::io_error_msg("abriendo lock " + path.string(), "the path holds a NUL character"));
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return errors::fail(errors::io_error("creando dir " + parent.string(), ec));
  }
  LockFile lock;
  lock.fd_ = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.fd_) return errors::fail(errors::io_error("abriendo lock " + path.string(), {errno, std::system_category()}));
  const auto deadline = std::chrono::steady_clock::now() + bound.value_or(std::chrono::milliseconds(0));
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (::flock(lock.fd_.get(), bound ? LOCK_EX | LOCK_NB : LOCK_EX) == 0) return std::optional<LockFile>(std::move(lock));
    if (errno == EINTR) continue;
    // Only a lock held elsewhere is worth another try, and only when polling.
    if (errno != EWOULDBLOCK || !bound)
      return errors::fail(errors::io_error("bloqueando " + path.string(), {errno, std::system_category()}));
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<LockFile>();
    // Pauses run 2, 4, 8, 16, 32, then 50 ms, cut to the time left: a 10 ms bound sleeps about 2,
    // 4 and 4, then tries once more. A bound of zero tries once.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace files
