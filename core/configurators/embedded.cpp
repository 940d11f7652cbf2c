/*
 * Builds a folder tree from path and content pairs and keeps a copy of it on disk in the data
 * folder, replaced when its digest changes. extract_tree takes a lock between processes, clears
 * leftovers and compares the marker file with the digest. On a mismatch it writes a full copy
 * beside the current folder and swaps the two by renames, falling back to whichever complete
 * folder is left when a step fails. File writes, renames and pauses go through replaceable hooks,
 * held in one global behind a mutex.
 */
#include "core/configurators/embedded.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "core/files/fd.h"
#include "core/files/whole_file.h"
#include "core/logging.h"
#include "core/paths/lexical.h"

namespace fs = std::filesystem;

namespace configurators::embedded {

namespace {

constexpr std::string_view kLog = "configurators::embedded";
constexpr std::string_view kLockContext = "wait for the configurators extraction of another process";
// Holds the digest of the copy it lies in. It is written after the files, so a matching marker
// also tells that the copy was finished.
constexpr std::string_view kMarker = ".embedded-hash";

std::mutex g_seams_mu;
Seams g_seams;

// Returns a copy, so that the mutex is not held while a hook runs or a retry sleeps.
Seams seams() {
  std::lock_guard lk(g_seams_mu);
  return g_seams;
}

// The default argument is evaluated at the call, so errno is read right where the failure
// happened.
std::error_code errno_code(int e = errno) { return {e, std::generic_category()}; }

// O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so the
// contents cannot land in a file elsewhere.
std::error_code real_write_file(const fs::path& path, std::string_view contents) {
  files::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return errno_code();
  // write may take less than it was given: if 4 of 10 bytes go out, the view shrinks to the
  // remaining 6 for the next round. Empty contents skip the loop and leave an empty file.
  while (!contents.empty()) {
    const ssize_t n = ::write(fd.get(), contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_code();
    }
    contents.remove_prefix(static_cast<size_t>(n));
  }
  // Closed by hand because some file systems report a failed write at this point. release() first
  // takes the descriptor from the Fd, whose destructor would otherwise close it a second time.
  if (::close(fd.release()) != 0) return errno_code();
  return {};
}

std::error_code write_file(const Seams& s, const fs::path& path, std::string_view contents) {
  return s.write_file ? s.write_file(path, contents) : real_write_file(path, contents);
}

// Never replaces what is at `to`.
std::error_code rename_once(const Seams& s, const fs::path& from, const fs::path& to) {
  if (s.rename) return s.rename(from, to);
  // A plain rename would silently replace an empty folder at `to`; with this flag the call fails
  // with EEXIST instead.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return errno_code();
  return {};
}

std::string error_text(const std::error_code& ec) { return errors::os_error_text(ec.value()); }

// The lock of one extraction at a time across processes: an flock'ed file in the data folder. A data
// folder that cannot be created or written holds no lock file, and then nothing of ours can write
// there either: the extraction goes on without the lock, so that a folder extracted before is used
// and a missing one fails with the path it could not write, not as a wait for another process.
class ExtractLock {
 public:
  static errors::Result<ExtractLock> take(const fs::path& data_dir) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec) return ExtractLock(files::Fd());
    const fs::path file = data_dir / "configurators-extract.lock";
    files::Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd && (errno == EACCES || errno == EPERM || errno == EROFS)) return ExtractLock(files::Fd());
    if (!fd) return errors::fail(errors::io_error_errno(kLockContext, errno));
    // Blocks until the other holder lets go. A signal can interrupt the wait, which is then taken
    // up again.
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return errors::fail(errors::io_error_errno(kLockContext, errno));
    }
    return ExtractLock(std::move(fd));
  }

 private:
  explicit ExtractLock(files::Fd fd) : fd_(std::move(fd)) {}
  files::Fd fd_;  // closing it releases the lock
};

// Writes the tree and its marker into `dir`, which must not exist yet; the first failure names its path.
std::optional<std::pair<fs::path, std::error_code>> write_copy(const Seams& s, const fs::path& data_dir,
                                                               const fs::path& dir, const EmbeddedDir& tree,
                                                               std::string_view digest) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return std::pair{data_dir, ec};
  // mkdir, unlike create_directories, fails when the folder exists. A leftover that could not be
  // removed therefore ends the copy here instead of mixing old files with new ones.
  if (::mkdir(dir.c_str(), 0755) != 0) return std::pair{dir, errno_code()};
  for (const auto& [rel, contents] : collect_files(tree)) {
    const fs::path file = dir / rel;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return std::pair{file.parent_path(), ec};
    if (auto w = write_file(s, file, contents)) return std::pair{file, w};
  }
  const fs::path marker = dir / kMarker;
  // Must stay the last write: an earlier marker would make a half-written copy look complete to a
  // later run.
  if (auto w = write_file(s, marker, digest)) return std::pair{marker, w};
  return std::nullopt;
}

// A folder adds nothing of its own to the list, so one without files would be lost in the
// extraction; a placeholder file keeps it.
void flatten(const EmbeddedDir& dir, std::vector<std::pair<std::string, std::string_view>>& out) {
  for (const EmbeddedEntry& e : dir.entries) {
    if (e.tag == 0) flatten(e.dir, out);
    else out.emplace_back(e.file.path, e.file.contents);
  }
}

}  // namespace

// Sorts the paths into nested maps, then turns these into entries. The maps point into `files`
// during the call; the result copies the paths but still views the contents, whose bytes have to
// outlive the tree.
EmbeddedDir build_tree(const std::vector<std::pair<std::string, std::string_view>>& files) {
  // Folders by name first, each keeping its entries in byte order of their names.
  struct Folder {
    std::map<std::string, Folder> folders;
    std::map<std::string, const std::pair<std::string, std::string_view>*> files;
  };
  Folder root;
  for (const auto& f : files) {
    Folder* at = &root;
    std::string_view rest = f.first;
    // Takes one folder name per round, creating the folder when it is new: "a/img/.gitkeep" steps
    // into "a", then "img", and leaves ".gitkeep" as the file name.
    for (size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1))
      at = &at->folders[std::string(rest.substr(0, slash))];
    // A path given twice keeps its last contents.
    at->files[std::string(rest)] = &f;
  }
  // A lambda cannot name itself, so it is handed itself as `self` in order to recurse.
  auto build = [](auto& self, const Folder& folder, const std::string& path) -> EmbeddedDir {
    EmbeddedDir out{.path = path, .entries = {}};
    auto folder_it = folder.folders.begin();
    auto file_it = folder.files.begin();
    while (folder_it != folder.folders.end() || file_it != folder.files.end()) {
      // Merges the two sorted maps by name. With the file B.md and the folders a, a-b and zeta,
      // B.md comes first, since 'B' is below 'a' in byte order. Comparing names and not whole
      // paths puts "a" before "a-b", although "a-b/x.txt" sorts before "a/y.txt".
      const bool take_folder = file_it == folder.files.end() ||
                               (folder_it != folder.folders.end() && folder_it->first < file_it->first);
      EmbeddedEntry e;
      if (take_folder) {
        e.tag = 0;
        e.dir = self(self, folder_it->second, path.empty() ? folder_it->first : path + "/" + folder_it->first);
        ++folder_it;
      } else {
        e.tag = 1;
        e.file = EmbeddedFile{.path = file_it->second->first, .contents = file_it->second->second};
        ++file_it;
      }
      out.entries.push_back(std::move(e));
    }
    return out;
  };
  return build(build, root, "");
}

std::vector<std::pair<std::string, std::string_view>> collect_files(const EmbeddedDir& tree) {
  std::vector<std::pair<std::string, std::string_view>> out;
  flatten(tree, out);
  return out;
}

std::error_code remove_if_exists(const fs::path& path) {
  if (!paths::is_path_text(path.native())) return std::make_error_code(std::errc::invalid_argument);
  struct stat st{};
  // lstat looks at the link itself, so a link whose target is gone still counts as present and is
  // removed.
  if (::lstat(path.c_str(), &st) != 0) return {};
  std::error_code ec;
  // remove_all removes a link itself and never descends through one.
  fs::remove_all(path, ec);
  return ec;
}

std::error_code rename_with_retry(const fs::path& from, const fs::path& to) {
  static constexpr std::chrono::milliseconds kPauses[] = {std::chrono::milliseconds(100), std::chrono::milliseconds(200),
                                                          std::chrono::milliseconds(400), std::chrono::milliseconds(800),
                                                          std::chrono::milliseconds(1600)};
  const Seams s = seams();
  std::error_code last;
  for (size_t attempt = 0;; ++attempt) {
    last = rename_once(s, from, to);
    // The sixth failure arrives with attempt at 5, the number of pauses, and returns without
    // sleeping or reading past the array. Until then the pauses add up to 3,100 ms.
    if (!last || attempt == std::size(kPauses)) return last;
    if (s.sleep) s.sleep(kPauses[attempt]);
    else std::this_thread::sleep_for(kPauses[attempt]);
  }
}

errors::Result<PreparedConfigurators> extract_embedded(const fs::path& data_dir) {
  return extract_tree(data_dir, builtin_tree(), builtin_digest());
}

// Returns the folder to use and whether it is stale, which here means that the current digest is
// not in place at its usual path. It is an error only when no usable folder is left or the lock
// fails for a reason other than a folder that cannot be written.
errors::Result<PreparedConfigurators> extract_tree(const fs::path& data_dir, const EmbeddedDir& tree,
                                                   std::string_view digest) {
  // Held until the function returns, so the marker check and the swap belong together: a process
  // that waited here finds the finished marker and writes nothing.
  auto lock = ExtractLock::take(data_dir);
  if (!lock) return errors::fail(std::move(lock.error()));
  const Seams s = seams();
  const fs::path current = data_dir / "configurators";
  // Both side folders lie next to the current one, so that moving them into place is a rename
  // within the data folder. Leftovers in them come from an interrupted run and go before the
  // marker is looked at.
  const fs::path fresh = data_dir / "configurators.new";
  const fs::path old = data_dir / "configurators.old";

  (void)remove_if_exists(fresh);
  (void)remove_if_exists(old);

  // The comparison is byte for byte. On a match the files themselves are not checked, so edits
  // made in the folder stay.
  if (auto marker = files::read_whole(current / kMarker); marker && *marker == digest)
    return PreparedConfigurators{.dir = current, .stale = false};

  std::error_code ec;
  const bool existed = fs::is_directory(current, ec);

  // The current folder is untouched while the copy is written, so a failure here costs just the
  // new copy.
  if (auto failed = write_copy(s, data_dir, fresh, tree, digest)) {
    (void)remove_if_exists(fresh);
    const auto& [path, cause] = *failed;
    if (existed) {
      logging::warn(kLog, "configurators: could not write " + path.string() + ": " + error_text(cause) +
                              "; keeping the previous content");
      return PreparedConfigurators{.dir = current, .stale = true};
    }
    return errors::fail(errors::ConfiguratorsExtractionFailed{.path = path, .cause = error_text(cause)});
  }

  if (!existed) {
    if (auto e = rename_with_retry(fresh, current)) {
      logging::warn(kLog, "configurators: could not move " + fresh.string() + " into place (" + error_text(e) +
                              "); using it from there");
      // The new copy is complete but lies in the wrong place, and the next extraction clears that
      // place first, so it serves this run.
      return PreparedConfigurators{.dir = fresh, .stale = true};
    }
    return PreparedConfigurators{.dir = current, .stale = false};
  }

  // Two renames are needed because a rename here does not replace its target. If the old folder
  // could not be cleared above, this one fails and the current content stays in use.
  if (auto e = rename_with_retry(current, old)) {
    (void)remove_if_exists(fresh);
    logging::warn(kLog, "configurators: " + current.string() + " is in use (" + error_text(e) +
                            "); keeping the previous content");
    return PreparedConfigurators{.dir = current, .stale = true};
  }
  if (s.between_renames) s.between_renames();
  // The error is kept, because the warnings below report it after the attempt to move the old
  // folder back has had its own outcome.
  const std::error_code moved = rename_with_retry(fresh, current);
  if (!moved) {
    if (auto e = remove_if_exists(old))
      logging::warn(kLog, "configurators: could not remove " + old.string() + " (" + error_text(e) +
                              "); the next startup retries");
    return PreparedConfigurators{.dir = current, .stale = false};
  }
  // An empty error code converts to false, so this branch is the successful return of the old
  // folder to its place.
  if (!rename_with_retry(old, current)) {
    (void)remove_if_exists(fresh);
    logging::warn(kLog, "configurators: could not move " + fresh.string() + " into place (" + error_text(moved) +
                            "); keeping the previous content");
    return PreparedConfigurators{.dir = current, .stale = true};
  }
  // Neither folder could be moved back into place, yet the new one holds a complete copy and is
  // used where it lies.
  logging::warn(kLog, "configurators: could not move " + fresh.string() + " into place (" + error_text(moved) +
                          "); using it from there");
  return PreparedConfigurators{.dir = fresh, .stale = true};
}

void set_seams_for_tests(Seams s) {
  std::lock_guard lk(g_seams_mu);
  g_seams = std::move(s);
}

}  // namespace configurators::embedded

namespace configurators::embedded {

// Generated from the configurators folder at build time.
std::vector<std::pair<std::string, std::string_view>> builtin_files();
std::string_view builtin_files_digest();

const EmbeddedDir& builtin_tree() {
  // Both statics are built once, on the first call, even with several threads. The file list comes
  // first and lives as long as the tree made from it.
  static const auto files = builtin_files();
  static const EmbeddedDir tree = build_tree(files);
  return tree;
}

std::string_view builtin_digest() { return builtin_files_digest(); }

}  // namespace configurators::embedded
