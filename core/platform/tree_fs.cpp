/*
 * Wraps the system calls that list, inspect, create, rename and remove folder entries relative to
 * an open descriptor, without following an entry that is a link. Functions that take an entry name
 * validate it with is_entry_name first, and most then ask the fault hook before touching the disk.
 * Names are copied into a std::string because a string_view need not end in the NUL that the calls
 * expect. Failures are returned as errno values, and the functions that describe entries share
 * entry_of, so that one rule decides the kind.
 */
#include "core/platform/tree_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

namespace platform::tree_fs {
namespace {

std::mutex g_hook_mu;
FaultHook g_hook;
// Lets injected_fault return without locking while no hook is set; g_hook itself is read and
// written under g_hook_mu.
std::atomic<bool> g_hook_set{false};

template <class F>
int retry_eintr(F&& f) {
  int rc;
  do {
    rc = f();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

Entry entry_of(std::string name, const struct stat& st, dev_t parent_dev) {
  Entry e;
  e.name = std::move(name);
  e.dev = st.st_dev;
  e.ino = st.st_ino;
  if (S_ISLNK(st.st_mode)) {
    e.kind = Kind::Link;
  } else if (S_ISDIR(st.st_mode)) {
    // A folder on another device than its parent is a mount point. Reporting it as Link keeps a
    // caller that descends into Folder entries on one file system.
    e.kind = st.st_dev != parent_dev ? Kind::Link : Kind::Folder;
    e.read_only = (st.st_mode & S_IWUSR) == 0;
  } else {
    e.kind = Kind::File;
    e.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  return e;
}

}  // namespace

void set_fault_hook_for_tests(FaultHook hook) {
  std::lock_guard lk(g_hook_mu);
  g_hook = std::move(hook);
  g_hook_set.store(static_cast<bool>(g_hook));
}

int injected_fault(Op op, std::string_view name) {
  if (!g_hook_set.load(std::memory_order_relaxed)) return 0;
  FaultHook hook;
  {
    std::lock_guard lk(g_hook_mu);
    // The hook runs from a copy, outside the lock, so it may replace itself through
    // set_fault_hook_for_tests without a deadlock or being destroyed in mid-call.
    hook = g_hook;
  }
  return hook ? hook(op, name) : 0;
}

bool is_entry_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::expected<files::Fd, int> open_folder_at(int dir_fd, std::string_view name) {
  if (!is_entry_name(name)) return std::unexpected(EINVAL);
  if (int f = injected_fault(Op::Open, name)) return std::unexpected(f);
  const std::string n(name);
  int fd = retry_eintr([&] { return ::openat(dir_fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) return std::unexpected(errno);
  return files::Fd(fd);
}

std::expected<files::Fd, int> open_folder(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::unexpected(EINVAL);
  int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0) return std::unexpected(errno);
  return files::Fd(fd);
}

std::expected<files::Fd, int> open_folder_at_parent(int fd) {
  // Calls openat directly, since is_entry_name refuses ".." and open_folder_at would answer
  // EINVAL.
  int up = retry_eintr([&] { return ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (up < 0) return std::unexpected(errno);
  return files::Fd(up);
}

std::expected<Entry, int> stat_at(int dir_fd, std::string_view name, dev_t parent_dev) {
  if (!is_entry_name(name)) return std::unexpected(EINVAL);
  const std::string n(name);
  struct stat st {};
  if (retry_eintr([&] { return ::fstatat(dir_fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) != 0)
    return std::unexpected(errno);
  if (parent_dev == 0) {
    struct stat parent {};
    // If this fstat fails, parent_dev stays 0 and a folder with a non-zero device number is
    // reported as Link, so it is not entered by mistake.
    if (::fstat(dir_fd, &parent) == 0) parent_dev = parent.st_dev;
  }
  return entry_of(n, st, parent_dev);
}

std::expected<Entry, int> stat_fd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  // The folder's device is compared with itself, so the root of a mount is a Folder here, where
  // stat_at on its name would say Link. The name is left empty.
  return entry_of({}, st, st.st_dev);
}

std::expected<std::vector<Entry>, int> list_folder(int fd) {
  struct stat self {};
  if (::fstat(fd, &self) != 0) return std::unexpected(errno);
  // Read through the folder's own descriptor from its start: no second descriptor per listing.
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(errno);
  std::vector<Entry> out;
  // Aligned because the records are read in place as dirent64. They vary in length, so the loop
  // below steps by d_reclen rather than by the size of the struct.
  alignas(dirent64) char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::getdents64(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf + at);
      at += d->d_reclen;
      const std::string_view name(d->d_name);
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (retry_eintr([&] { return ::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW); }) != 0) continue;
      out.push_back(entry_of(std::string(name), st, self.st_dev));
    }
  }
  return out;
}

int unlink_at(int dir_fd, std::string_view name, bool folder) {
  if (!is_entry_name(name)) return EINVAL;
  if (int f = injected_fault(folder ? Op::RemoveFolder : Op::Unlink, name)) return f;
  const std::string n(name);
  return retry_eintr([&] { return ::unlinkat(dir_fd, n.c_str(), folder ? AT_REMOVEDIR : 0); }) == 0 ? 0 : errno;
}

int make_writable(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits: mode
  // 040555 becomes 0555, and with the owner bits added 0755.
  return ::fchmod(fd, (st.st_mode & 07777) | S_IRUSR | S_IWUSR | S_IXUSR) == 0 ? 0 : errno;
}

int make_folder_at(int dir_fd, std::string_view name, mode_t mode) {
  if (!is_entry_name(name)) return EINVAL;
  if (int f = injected_fault(Op::MakeFolder, name)) return f;
  const std::string n(name);
  return ::mkdirat(dir_fd, n.c_str(), mode) == 0 ? 0 : errno;
}

int write_file_at(int dir_fd, std::string_view name, std::string_view data, bool exclusive) {
  if (!is_entry_name(name)) return EINVAL;
  if (int f = injected_fault(Op::CreateFile, name)) return f;
  const std::string n(name);
  // With O_EXCL an existing name, even a dangling link, fails with EEXIST; without it an existing
  // file is emptied and rewritten.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  int fd = retry_eintr([&] { return ::openat(dir_fd, n.c_str(), flags, 0644); });
  if (fd < 0) return errno;
  files::Fd owned(fd);
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t w = ::write(fd, data.data() + off, data.size() - off);
    if (w < 0 && errno == EINTR) continue;
    // A write that makes no progress would repeat forever, so zero bytes count as EIO. The file
    // stays behind partly written, and removing it is up to the caller.
    if (w <= 0) return w < 0 ? errno : EIO;
    off += static_cast<std::size_t>(w);
  }
  // Closed explicitly so that the result of the close becomes the result of the call.
  return owned.close();
}

int open_for_write_at(int dir_fd, std::string_view name) {
  if (!is_entry_name(name)) return EINVAL;
  if (int f = injected_fault(Op::OpenForWrite, name)) return f;
  const std::string n(name);
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no reader; that case fails with
  // ENXIO instead.
  int fd = retry_eintr([&] { return ::openat(dir_fd, n.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return errno;
  files::Fd owned(fd);
  return 0;
}

int rename_noreplace(int from_dir, std::string_view from, int to_dir, std::string_view to) {
  if (!is_entry_name(from) || !is_entry_name(to)) return EINVAL;
  // The hook sees the source name, not the target.
  if (int f = injected_fault(Op::Rename, from)) return f;
  const std::string a(from), b(to);
  return retry_eintr([&] {
           return static_cast<int>(::syscall(SYS_renameat2, from_dir, a.c_str(), to_dir, b.c_str(), RENAME_NOREPLACE));
         }) == 0
             ? 0
             : errno;
}

}  // namespace platform::tree_fs
