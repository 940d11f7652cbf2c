#include "core/files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace files {
namespace fs = std::filesystem;

namespace {

std::error_code errno_code() { return {errno, std::system_category()}; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // close(2) can report a delayed write error; it is answered here.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Opens for writing, truncated, with exactly `mode` when one is given (the umask and the bits of an
// older file of that name do not count).
int open_truncated(const fs::path& path, std::optional<mode_t> mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode.value_or(0666));
  if (fd >= 0 && mode && ::fchmod(fd, *mode) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

errors::Result<void> copy_backup(const fs::path& from, const fs::path& bak, mode_t mode) {
  const std::string context = "copiando bak " + bak.string();
  auto bytes = read_whole(from);
  if (!bytes) return errors::fail(errors::io_error(context, bytes.error()));
  Fd fd(open_truncated(bak, mode));
  if (!fd.ok() || !write_all(fd.get(), *bytes) || fd.close() != 0)
    return errors::fail(errors::io_error(context, errno_code()));
  return {};
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename itself already happened
  ::close(fd);
}

}  // namespace

std::expected<std::string, std::error_code> read_whole(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::unexpected(errno_code());
  std::string out;
  struct stat st{};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_code());
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

errors::Result<void> write_atomic(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return errors::fail(errors::io_error("creando dir " + parent.string(), ec));
  }

  std::optional<mode_t> mode = options.new_file_mode;
  struct stat st{};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) mode = st.st_mode & 07777;

  if (options.backup && exists) {
    if (auto r = copy_backup(path, fs::path(path.native() + ".bak"), *mode); !r) return r;
  }

  const fs::path tmp(path.native() + ".tmp");
  Fd fd(open_truncated(tmp, mode));
  if (!fd.ok()) return errors::fail(errors::io_error("creando tmp " + tmp.string(), errno_code()));
  if (!write_all(fd.get(), bytes)) return errors::fail(errors::io_error("escribiendo tmp " + tmp.string(), errno_code()));
  if (::fsync(fd.get()) != 0 || fd.close() != 0)
    return errors::fail(errors::io_error("fsync tmp " + tmp.string(), errno_code()));
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return errors::fail(errors::io_error("rename " + tmp.string() + " -> " + path.string(), errno_code()));
  sync_folder(parent);
  return {};
}

}  // namespace files
