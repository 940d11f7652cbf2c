#include "core/files/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "core/files/fd.h"
#include "core/files/stale_temporaries.h"

namespace files {
namespace fs = std::filesystem;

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

namespace {

thread_local std::optional<WriteStep> g_write_fault;

bool injected(WriteStep step) { return g_write_fault == step; }

std::error_code errno_code(int err = errno) { return {err, std::system_category()}; }

fs::path with_suffix(const fs::path& p, std::string_view suffix) { return fs::path(p.native() + std::string(suffix)); }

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

struct TempFailure {
  WriteStep step;
  int err;
};

// Writes `bytes` into the temporary file `tmp` (a mkostemp template when `unique`, filled in here;
// cleared when no file was created), flushes and closes it and renames it over `path`. A unique
// temporary file goes with a failure. `faults` lets the test hook refuse the steps.
std::optional<TempFailure> replace_through_temp(std::string& tmp, bool unique, int suffix_len, const fs::path& path,
                                                std::string_view bytes, std::optional<mode_t> mode, bool exact_mode,
                                                std::optional<WriteStep> close_failure, bool faults,
                                                bool sync_file = true) {
  auto refused = [faults](WriteStep step) { return faults && injected(step); };
  Fd fd;
  if (refused(WriteStep::CreateTmp)) errno = EIO;
  else if (unique) fd = Fd(::mkostemps(tmp.data(), suffix_len, O_CLOEXEC));
  else fd = open_truncated(tmp, mode, exact_mode);
  if (!fd) {
    const int err = errno;
    if (unique) tmp.clear();  // a unique name not created is no file to name
    return TempFailure{WriteStep::CreateTmp, err};
  }
  // Held through the rename on a descriptor of its own (the written one is closed before it), so
  // that no other process takes the file for a killed write's leftover meanwhile.
  Fd in_use;
  if (unique && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) in_use = Fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  // A unique temporary file is no one else's: it goes with a failure.
  auto fail_written = [&](WriteStep step, int err) {
    fd.reset();
    if (unique) ::unlink(tmp.c_str());
    return TempFailure{step, err};
  };

  if (refused(WriteStep::WriteTmp)) {
    write_all(fd.get(), bytes.substr(0, bytes.size() / 2));
    return fail_written(WriteStep::WriteTmp, EIO);
  }
  if (int err = write_all(fd.get(), bytes)) return fail_written(WriteStep::WriteTmp, err);
  if (unique && mode && ::fchmod(fd.get(), *mode) != 0) return fail_written(WriteStep::FsyncTmp, errno);
  if (sync_file) {
    if (refused(WriteStep::FsyncTmp)) return fail_written(WriteStep::FsyncTmp, EIO);
    if (::fsync(fd.get()) != 0) return fail_written(WriteStep::FsyncTmp, errno);
  }
  int closed = 0;
  if (refused(WriteStep::CloseTmp)) {
    fd.reset();
    closed = EIO;
  } else {
    closed = fd.close();
  }
  if (closed && close_failure) return fail_written(*close_failure, closed);
  if (refused(WriteStep::Rename)) return fail_written(WriteStep::Rename, EIO);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail_written(WriteStep::Rename, errno);
  return std::nullopt;
}

std::string unique_template(const fs::path& path, std::string_view tag, std::string_view suffix = {}) {
  return (path.parent_path() /
          ("." + path.filename().native() + "." + std::string(tag) + "XXXXXX" + std::string(suffix)))
      .native();
}

// 0, or the errno of the failure. The backup is replaced through a temporary file of its own, so
// that a failed copy (a full disk) leaves the older backup whole.
int copy_backup(const fs::path& from, const fs::path& bak, mode_t mode,
                const std::function<bool(std::string_view)>& accept) {
  auto bytes = read_whole(from);
  if (!bytes) return bytes.error().value();
  if (accept && !accept(*bytes)) return 0;
  if (injected(WriteStep::CopyBackup)) return EIO;
  std::string tmp = unique_template(bak, "");
  if (auto failed = replace_through_temp(tmp, true, 0, bak, *bytes, mode, true, WriteStep::Rename, false)) return failed->err;
  return 0;
}

// Makes a finished rename durable; a failure here changes nothing the caller could act on.
void sync_folder(const fs::path& folder) {
  if (injected(WriteStep::FsyncDir)) return;
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

// The stale temporary files of earlier writes of `path`: those of its backup copy, and its unique
// ones when their name carries a tag or a suffix.
void sweep_own_temporaries(const fs::path& path, const AtomicWriteOptions& options) {
  const bool tagged =
      options.temp == TempName::Unique && (!options.unique_tag.empty() || !options.unique_suffix.empty());
  const std::string name = path.filename().native();
  if ((!tagged && !options.backup) || name.empty() || path.native().find('\0') != std::string::npos) return;
  const std::string unique_prefix = "." + name + "." + std::string(options.unique_tag);
  const std::string backup_prefix = "." + name + ".bak.";
  auto shaped = [](std::string_view n, std::string_view prefix, std::string_view suffix) {
    return n.size() == prefix.size() + 6 + suffix.size() && n.starts_with(prefix) && n.ends_with(suffix) &&
           random_letters(n.substr(prefix.size(), 6));
  };
  const fs::path parent = path.parent_path();
  Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  remove_stale_temporaries(dir.get(), [&](std::string_view n) {
    return (tagged && shaped(n, unique_prefix, options.unique_suffix)) || (options.backup && shaped(n, backup_prefix, {}));
  });
}

}  // namespace

bool random_letters(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

void remove_stale_temporaries(int dir_fd, const std::function<bool(std::string_view)>& ours) {
  std::vector<std::string> names;
  {
    const int listing = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return;
    DIR* d = ::fdopendir(listing);
    if (!d) {
      ::close(listing);
      return;
    }
    ::rewinddir(d);
    while (const dirent* e = ::readdir(d))
      if (ours(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  if (names.empty()) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto same = [](const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; };
  for (const std::string& n : names) {
    struct stat seen{};
    if (::fstatat(dir_fd, n.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) continue;
    if (now.tv_sec - seen.st_mtim.tv_sec <= kStaleTemporaryAge.count()) continue;
    Fd file(::openat(dir_fd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened{};
    if (!file || ::fstat(file.get(), &opened) != 0 || !same(opened, seen)) continue;
    // A live writer holds it; a killed one held it no longer.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat still{};
    if (::fstatat(dir_fd, n.c_str(), &still, AT_SYMLINK_NOFOLLOW) != 0 || !same(still, seen)) continue;
    ::unlinkat(dir_fd, n.c_str(), 0);
  }
}

void set_write_fault_for_tests(std::optional<WriteStep> step) { g_write_fault = step; }

errors::CoreError WriteFailure::to_error() const {
  switch (step) {
    case WriteStep::CreateDir: return errors::io_error("creando dir " + target.parent_path().string(), cause);
    case WriteStep::CopyBackup: return errors::io_error("copiando bak " + with_suffix(target, ".bak").string(), cause);
    case WriteStep::CreateTmp:
      // A unique name that was never created names no file: the target stands in for it.
      return errors::io_error("creando tmp " + (temp.empty() ? "for " + target.string() : temp.string()), cause);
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
  std::string tmp =
      unique ? unique_template(path, options.unique_tag, options.unique_suffix) : path.native() + ".tmp";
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
    // Without a mode of its own the backup takes the file's bits.
    if (int err = copy_backup(path, with_suffix(path, ".bak"), mode.value_or(st.st_mode & 07777), options.backup_if))
      return fail(WriteStep::CopyBackup, errno_code(err));
  }

  if (auto failed = replace_through_temp(tmp, unique, static_cast<int>(options.unique_suffix.size()), path, bytes, mode, options.exact_mode, options.close_failure, true,
                                           options.sync_file))
    return fail(failed->step, errno_code(failed->err));
  if (options.sync_folder) sync_folder(parent);
  sweep_own_temporaries(path, options);
  return {};
}

}  // namespace files
