#include "core/files/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/files/fd.h"

namespace files {
namespace fs = std::filesystem;

namespace {

thread_local std::optional<WriteStep> g_write_fault;

bool injected(WriteStep step) { return g_write_fault == step; }

std::error_code errno_code(int err = errno) { return {err, std::system_category()}; }

fs::path with_suffix(const fs::path& p, std::string_view suffix) { return fs::path(p.native() + std::string(suffix)); }

// 0, or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Opens for writing, truncated, with exactly `mode` when one is given and `exact` (the umask and the
// bits of an older file of that name do not count).
Fd open_truncated(const fs::path& path, std::optional<mode_t> mode, bool exact = true) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode.value_or(0666)));
  if (fd && mode && exact && ::fchmod(fd.get(), *mode) != 0) {
    const int saved = errno;
    fd.reset();
    errno = saved;
  }
  return fd;
}

// 0, or the errno of the failure.
int copy_backup(const fs::path& from, const fs::path& bak, std::optional<mode_t> mode,
                const std::function<bool(std::string_view)>& accept) {
  auto bytes = read_whole(from);
  if (!bytes) return bytes.error().value();
  if (accept && !accept(*bytes)) return 0;
  if (injected(WriteStep::CopyBackup)) return EIO;
  Fd fd = open_truncated(bak, mode);
  if (!fd) return errno;
  if (int err = write_all(fd.get(), *bytes)) return err;
  return fd.close();
}

// Makes a finished rename durable; a failure here changes nothing the caller could act on.
void sync_folder(const fs::path& folder) {
  if (injected(WriteStep::FsyncDir)) return;
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

}  // namespace

void set_write_fault_for_tests(std::optional<WriteStep> step) { g_write_fault = step; }

errors::CoreError WriteFailure::to_error() const {
  switch (step) {
    case WriteStep::CreateDir: return errors::io_error("creando dir " + target.parent_path().string(), cause);
    case WriteStep::CopyBackup: return errors::io_error("copiando bak " + with_suffix(target, ".bak").string(), cause);
    case WriteStep::CreateTmp: return errors::io_error("creando tmp " + temp.string(), cause);
    case WriteStep::WriteTmp: return errors::io_error("escribiendo tmp " + temp.string(), cause);
    case WriteStep::FsyncTmp: return errors::io_error("fsync tmp " + temp.string(), cause);
    case WriteStep::CloseTmp:
    case WriteStep::Rename:
    case WriteStep::FsyncDir: break;
  }
  return errors::io_error("rename " + temp.string() + " -> " + target.string(), cause);
}

std::expected<std::string, std::error_code> read_whole(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno_code());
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

std::expected<void, WriteFailure> write_atomic(const fs::path& path, std::string_view bytes,
                                               const AtomicWriteOptions& options) {
  const bool unique = options.temp == TempName::Unique;
  const std::string unique_name = "." + path.filename().native() + "." + std::string(options.unique_tag) + "XXXXXX";
  std::string tmp = unique ? (path.parent_path() / unique_name).native() : path.native() + ".tmp";
  auto fail = [&](WriteStep step, std::error_code cause) {
    return std::unexpected(WriteFailure{.step = step, .cause = cause, .target = path, .temp = fs::path(tmp)});
  };

  const fs::path parent = path.parent_path();
  if (options.create_folder && !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (injected(WriteStep::CreateDir)) ec = std::make_error_code(std::errc::io_error);
    if (ec) return fail(WriteStep::CreateDir, ec);
  }

  std::optional<mode_t> mode = options.new_file_mode;
  struct stat st{};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && options.keep_mode) mode = st.st_mode & 07777;

  if (options.backup && exists) {
    if (int err = copy_backup(path, with_suffix(path, ".bak"), mode, options.backup_if))
      return fail(WriteStep::CopyBackup, errno_code(err));
  }

  Fd fd;
  if (injected(WriteStep::CreateTmp)) errno = EIO;
  else if (unique) fd = Fd(::mkostemp(tmp.data(), O_CLOEXEC));
  else fd = open_truncated(tmp, mode, options.exact_mode);
  if (!fd) {
    const std::error_code cause = errno_code();
    if (unique) tmp.clear();  // a unique name not created is no file to name
    return fail(WriteStep::CreateTmp, cause);
  }
  // A unique temporary file is no one else's: it goes with a failure.
  auto fail_written = [&](WriteStep step, int err) {
    fd.reset();
    if (unique) ::unlink(tmp.c_str());
    return fail(step, errno_code(err));
  };

  if (injected(WriteStep::WriteTmp)) {
    write_all(fd.get(), bytes.substr(0, bytes.size() / 2));
    return fail_written(WriteStep::WriteTmp, EIO);
  }
  if (int err = write_all(fd.get(), bytes)) return fail_written(WriteStep::WriteTmp, err);
  if (unique && mode && ::fchmod(fd.get(), *mode) != 0) return fail_written(WriteStep::FsyncTmp, errno);
  if (injected(WriteStep::FsyncTmp)) return fail_written(WriteStep::FsyncTmp, EIO);
  if (::fsync(fd.get()) != 0) return fail_written(WriteStep::FsyncTmp, errno);
  int closed = 0;
  if (injected(WriteStep::CloseTmp)) {
    fd.reset();
    closed = EIO;
  } else {
    closed = fd.close();
  }
  if (closed && options.close_failure) return fail_written(*options.close_failure, closed);
  if (injected(WriteStep::Rename)) return fail_written(WriteStep::Rename, EIO);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail_written(WriteStep::Rename, errno);
  if (options.sync_folder) sync_folder(parent);
  return {};
}

}  // namespace files
