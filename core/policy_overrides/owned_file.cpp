/*
 * Writes, reads, inspects and removes files through POSIX calls and reports failures as values.
 * write_owned_file checks the path for links, makes the folders, checks again, fills and flushes a
 * temporary sibling, renames it into place, flushes the folder and compares what read_file gives
 * back. That order matters: the bytes are flushed before the destination name leads to them.
 * read_file serves both public readers, which differ in whether they follow a link. Thread-local
 * hooks let tests fail a chosen step or choose the temporary names.
 */
#include "core/policy_overrides/owned_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "core/files/fd.h"
#include "core/files/stale_temporaries.h"
#include "core/files/whole_file.h"
#include "core/paths/lexical.h"
#include "core/policy_overrides/fault_points.h"

namespace policy_overrides {

namespace fs = std::filesystem;

namespace {

thread_local std::optional<OwnedWriteStep> g_fault;
thread_local int g_fault_errno = EIO;
thread_local std::function<char()> g_name_source;

// An empty g_fault equals no step, so with the hook off this is false at each call.
bool injected(OwnedWriteStep step) { return g_fault == step; }

constexpr std::size_t kTempNameTries = 65536;
constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

char random_name_char() {
  if (g_name_source) return g_name_source();
  // Each thread seeds its own engine once, so draws need no lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  // Both bounds are inclusive: 62 characters give the indexes 0 to 61.
  std::uniform_int_distribution<std::size_t> pick(0, kNameAlphabet.size() - 1);
  return kNameAlphabet[pick(engine)];
}

std::string temp_name() {
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name += random_name_char();
  return name;
}

// Has to match the shape temp_name makes: 4 characters of prefix and 6 drawn ones are 10. If the
// two drift apart, leftovers stay in the folder.
bool is_temp_name(std::string_view name) {
  return name.size() == 10 && name.starts_with(".tmp") && files::random_letters(name.substr(4));
}

// What killed writes left in the folder: temporary names unchanged for a while, no longer held.
void sweep_temporaries(const fs::path& folder) {
  // A folder that cannot be opened skips the sweep without an error, since the write does not
  // depend on it.
  files::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir) files::remove_stale_temporaries(dir.get(), is_temp_name);
}

// The system reports that the entry, or a folder on its way, does not exist.
bool not_found(int err) { return err == ENOENT || err == ENOTDIR; }

std::string text_of(const fs::path& p) { return p.native(); }

errors::CoreError nul_refused(std::string_view verb, const fs::path& p) {
  return errors::io_error_msg(std::string(verb) + text_of(p), paths::kNulInPath);
}

// Checked before c_str() reaches the system, which stops at the first NUL: "/tmp/a\0b" would act
// on "/tmp/a".
bool has_nul(const fs::path& p) { return !paths::is_path_text(p.native()); }

// The path rebuilt from its components: "/" between them, repeated and trailing separators and "."
// gone, ".." kept where it is.
fs::path rebuilt(const fs::path& p) {
  const std::string& s = p.native();
  std::string out = !s.empty() && s.front() == '/' ? "/" : "";
  std::size_t start = 0;
  // Runs one past the last character so that the end closes the final component like a separator.
  // "/a//./b/../c/" becomes "/a/b/../c"; ".." stays because b may be a link, whose parent is not
  // the one the text suggests.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '/') continue;
    std::string_view item(s.data() + start, i - start);
    start = i + 1;
    if (item.empty() || item == ".") continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += item;
  }
  return fs::path(out);
}

// Reads the rest of an open file; 0 or the errno.
int read_all(int fd, std::string& out) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before it read anything, so it is simply repeated.
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

RegularFile read_file(const fs::path& path, bool follow_links) {
  RegularFile r;
  if (has_nul(path)) {
    r.err = EINVAL;
    return r;
  }
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting. The type is then taken from
  // the descriptor, so the file checked is the file read.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  files::Fd fd(::open(path.c_str(), flags));
  if (!fd) {
    r.err = errno;
    // Under O_NOFOLLOW a link as the last component fails with ELOOP and counts as NotRegular;
    // when links are followed, ELOOP stays Failed.
    if (not_found(r.err)) r.outcome = RegularRead::Missing;
    else if (r.err == ELOOP && !follow_links) r.outcome = RegularRead::NotRegular;
    return r;
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    r.err = errno;
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.outcome = RegularRead::NotRegular;
    r.directory = S_ISDIR(st.st_mode);
    r.err = r.directory ? EISDIR : 0;
    return r;
  }
  if (int err = read_all(fd.get(), r.bytes); err != 0) {
    // read_all may have appended some blocks before it failed; a partial content must not reach
    // the caller.
    r.bytes.clear();
    r.err = err;
    return r;
  }
  r.outcome = RegularRead::Read;
  return r;
}

// The cause text of a read that did not give the bytes.
std::string read_cause(const RegularFile& r) {
  if (r.outcome == RegularRead::NotRegular && r.err == 0) return "not a regular file";
  if (r.outcome == RegularRead::Missing && r.err == 0) return errors::os_error_text(ENOENT);
  return errors::os_error_text(r.err);
}

int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two say that the file system or the kernel lacks the no-replace rename. Other errors,
  // EEXIST for a taken name among them, are final.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace rename: a hard link is refused just as atomically when
  // the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// A rename changes the folder's entries, which fsync on the file does not cover, so the folder
// gets its own flush.
int sync_folder(const fs::path& folder) {
  files::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

}  // namespace

errors::Result<std::optional<fs::path>> find_reparse_point(const fs::path& path) {
  if (has_nul(path)) return errors::fail(nul_refused("inspect ", path));
  // Rebuilt first because lstat follows a link written with a trailing separator: "link/" would be
  // reported as the folder behind it.
  std::optional<fs::path> at = rebuilt(path);
  while (at && !at->empty()) {
    struct stat st{};
    if (::lstat(at->c_str(), &st) != 0) {
      const int err = errno;
      if (!not_found(err)) return errors::fail(errors::io_error_errno("inspect " + text_of(*at), err));
    } else if (S_ISLNK(st.st_mode)) {
      return at;
    }
    // Going upwards makes the link nearest to the path the one returned. A missing entry does not
    // end the walk, as a link may still lie above it.
    at = paths::parent(*at);
  }
  return std::optional<fs::path>{};
}

errors::Result<void> refuse_reparse_points(const fs::path& path) {
  auto found = find_reparse_point(path);
  if (!found) return errors::fail(std::move(found.error()));
  if (*found) return errors::fail(errors::policy_override_invalid(**found, "the path crosses a reparse point"));
  return {};
}

errors::Result<void> write_owned_file(const fs::path& destination, std::string_view bytes, bool replace_existing,
                                      std::string_view label) {
  const std::string label_text(label);
  if (auto ok = refuse_reparse_points(destination); !ok) return ok;
  const fs::path dest = rebuilt(destination);
  const auto name = paths::file_name(dest);
  auto parent = paths::parent(dest);
  if (!name || !parent) return errors::fail(errors::io_error_msg("write " + label_text, "missing parent directory"));
  // An empty or relative parent is joined to the working directory, so the second link check also
  // covers the folders above it. dest stays relative and resolves from that same directory.
  if (parent->empty() || parent->is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return errors::fail(errors::io_error("create temporary file in " + text_of(*parent), ec));
    parent = rebuilt(cwd / *parent);
  }

  std::error_code ec;
  fs::create_directories(*parent, ec);
  if (injected(OwnedWriteStep::CreateFolders)) ec.assign(g_fault_errno, std::system_category());
  if (ec) return errors::fail(errors::io_error("create " + text_of(*parent), ec));
  // Folders that were missing in the first check exist now, and one may have appeared as a link in
  // the meantime.
  if (auto ok = refuse_reparse_points(*parent); !ok) return ok;

  const std::string temp_context = "create temporary file in " + text_of(*parent);
  files::Fd fd;
  fs::path temp;
  for (std::size_t attempt = 0;; ++attempt) {
    if (attempt == kTempNameTries)
      return errors::fail(errors::io_error_msg(temp_context, "too many temporary files exist in " + text_of(*parent)));
    // A sibling of the destination, because rename does not work across file systems.
    temp = *parent / temp_name();
    if (injected(OwnedWriteStep::CreateTemp))
      return errors::fail(errors::io_error_errno(temp_context, g_fault_errno));
    // O_EXCL fails on a taken name, so an existing file is neither opened nor truncated.
    fd = files::Fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd) {
      // Held until the rename, so that no sweep takes a live write's file for a leftover.
      ::flock(fd.get(), LOCK_EX | LOCK_NB);
      break;
    }
    // Only a taken name is worth another draw; an error such as EACCES would come back with the
    // next name.
    if (errno != EEXIST) return errors::fail(errors::io_error_errno(temp_context, errno));
  }

  // Steps that fail from here to the rename take the temporary file with them.
  auto discard = [&](errors::CoreError e) -> errors::Result<void> {
    // The error is already built, so errno changes made by the close and the unlink cannot alter
    // it.
    fd.reset();
    ::unlink(temp.c_str());
    return errors::fail(std::move(e));
  };
  // The injected fault writes the first half before it fails: 4 of 9 bytes.
  int err = injected(OwnedWriteStep::Write) ? (files::write_all(fd.get(), bytes.substr(0, bytes.size() / 2)), g_fault_errno)
                                            : files::write_all(fd.get(), bytes);
  if (err != 0) return discard(errors::io_error_errno("write " + label_text, err));
  // Flushed before the rename; otherwise a crash could leave the destination name on incomplete
  // content.
  err = injected(OwnedWriteStep::Sync) ? g_fault_errno : (::fsync(fd.get()) == 0 ? 0 : errno);
  if (err != 0) return discard(errors::io_error_errno("sync " + label_text, err));
  fault_point("owned_file_rename");
  if (injected(OwnedWriteStep::Rename)) err = g_fault_errno;
  else if (replace_existing) err = ::rename(temp.c_str(), dest.c_str()) == 0 ? 0 : errno;
  else err = rename_no_replace(temp, dest);
  if (err != 0) return discard(errors::io_error_errno("replace " + text_of(dest), err));
  // Closing drops the lock. By now the file has its final name, so the sweep below does not match
  // it as a temporary.
  fd.reset();
  sweep_temporaries(*parent);

  // Failures from here on are reported but not undone: the destination already holds the new
  // bytes.
  err = injected(OwnedWriteStep::SyncFolder) ? g_fault_errno : sync_folder(*parent);
  if (err != 0) return errors::fail(errors::io_error_errno("sync " + label_text, err));

  // Links are not followed, so a link put in place of the file fails the check instead of having
  // its target compared.
  RegularFile back = read_file(dest, false);
  if (injected(OwnedWriteStep::ReadBack)) back = RegularFile{.outcome = RegularRead::Failed, .err = g_fault_errno};
  if (back.outcome != RegularRead::Read) return errors::fail(errors::io_error_msg("verify " + text_of(dest), read_cause(back)));
  if (injected(OwnedWriteStep::Compare)) back.bytes += '\0';
  if (back.bytes.size() != bytes.size() || back.bytes != bytes)
    return errors::fail(errors::io_error_msg("verify " + text_of(dest), "content mismatch"));
  return {};
}

RegularFile read_regular_file(const fs::path& path) { return read_file(path, false); }

errors::Result<std::optional<std::string>> read_optional_file(const fs::path& path) {
  RegularFile r = read_file(path, true);
  if (r.outcome == RegularRead::Missing) return std::optional<std::string>{};
  if (r.outcome != RegularRead::Read) {
    // read_file reports a NUL only as EINVAL; the path is tested again to give the specific cause.
    if (has_nul(path)) return errors::fail(nul_refused("read ", path));
    return errors::fail(errors::io_error_msg("read " + text_of(path), read_cause(r)));
  }
  return std::optional<std::string>(std::move(r.bytes));
}

errors::Result<bool> path_exists(const fs::path& path) {
  if (has_nul(path)) return errors::fail(nul_refused("inspect ", path));
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) return true;
  const int err = errno;
  if (not_found(err)) return false;
  return errors::fail(errors::io_error_errno("inspect " + text_of(path), err));
}

errors::Result<void> remove_owned_file(const fs::path& path) {
  if (has_nul(path)) return errors::fail(nul_refused("inspect ", path));
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (not_found(err)) return {};
    return errors::fail(errors::io_error_errno("inspect " + text_of(path), err));
  }
  // lstat describes the link itself, so a link to a regular file is refused as well.
  if (!S_ISREG(st.st_mode)) return errors::fail(errors::policy_override_invalid(path, "not a regular owned file"));
  if (::unlink(path.c_str()) != 0) return errors::fail(errors::io_error_errno("remove " + text_of(path), errno));
  return {};
}

std::expected<fs::path, int> canonical_path(const fs::path& path) {
  if (has_nul(path)) return std::unexpected(EINVAL);
  // With a null buffer realpath allocates the result, which is copied into out and then freed
  // here. It fails when the path does not exist.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::unexpected(errno);
  fs::path out(resolved);
  ::free(resolved);
  return out;
}

// The fault stays set for later writes on this thread until it is cleared with nullopt.
void set_owned_write_fault_for_tests(std::optional<OwnedWriteStep> step, int errnum) {
  g_fault = step;
  g_fault_errno = errnum;
}

void set_temp_name_source_for_tests(std::function<char()> next) { g_name_source = std::move(next); }

}  // namespace policy_overrides
