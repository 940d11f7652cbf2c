/*
 * Works on a workflow's folder on disk: it makes the documents folders, resolves paths inside
 * them, checks where a worktree may stand, and counts or removes trees. The content question and
 * the file count share one recursive walk whose visitor decides when to stop. A creation's
 * leftover is judged and removed through open folder descriptors, so each step refers to the
 * folder opened before it rather than to a path looked up again. Its removal runs the full
 * judgement first. Whole-tree removal goes through a replaceable function guarded by a mutex.
 */
#include "core/workflows/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>
#include <thread>

#include "core/clean/relative_path.h"
#include "core/files/fd.h"
#include "core/files/stale_temporaries.h"
#include "core/paths/lexical.h"
#include "core/platform/links.h"
#include "core/platform/tree_fs.h"
#include "core/workflows/manifest.h"
#include "core/workflows/names.h"

namespace workflows {
namespace {

namespace fs = std::filesystem;

enum class Walk : std::uint8_t { Stop, Go };

// Visits the files and links of a tree (never entering a link); the visitor answers whether to go on.
// Entries that cannot be listed or read are skipped.
Walk walk_tree(const fs::path& folder, const std::function<Walk()>& on_file_or_link) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened adds nothing and does not stop the walk, so a missing root
  // gives no content and a count of 0.
  if (ec) return Walk::Go;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code se;
    // symlink_status describes the link itself: a link to a folder is not of type directory here,
    // so it reaches the visitor as one entry and is not entered.
    const fs::file_status st = it->symlink_status(se);
    if (se) continue;
    if (st.type() == fs::file_type::directory) {
      // Stop has to travel up through each level, or the parent's loop would go on with the next
      // sibling.
      if (walk_tree(it->path(), on_file_or_link) == Walk::Stop) return Walk::Stop;
    } else if (on_file_or_link() == Walk::Stop) {
      return Walk::Stop;
    }
  }
  return Walk::Go;
}

// Held while the replacement is set and while it runs, so a replacement must not call
// set_remove_tree_for_tests: the mutex is not recursive. The real removal runs outside it.
std::mutex g_seam_mu;
std::function<std::error_code(const fs::path&)> g_remove_tree_seam;

std::error_code remove_tree(const fs::path& folder) {
  {
    std::lock_guard lk(g_seam_mu);
    if (g_remove_tree_seam) return g_remove_tree_seam(folder);
  }
  std::error_code ec;
  // remove_all removes a link itself and never descends through one.
  fs::remove_all(folder, ec);
  return ec;
}

// Gone only when the folder's own entry is reported missing.
bool is_gone(const fs::path& folder) {
  struct stat st{};
  // Another failure, such as a parent that may not be searched, tells nothing about the folder, so
  // it counts as still there.
  return ::lstat(folder.c_str(), &st) != 0 && errno == ENOENT;
}

// The draft manifest's temporary file (written with a fixed temporary name).
std::string draft_temporary() { return std::string(kManifestFile) + ".tmp"; }

// One entry of a creation's leftover: its kind as the creation makes it, unchanged for long enough.
bool old_entry(int dir_fd, const char* name, bool folder, struct stat& st) {
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // The mode is that of the entry itself, so a link matches neither kind.
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A modification time in the future gives a negative age, so such an entry counts as recent.
  return now.tv_sec - st.st_mtim.tv_sec > files::kStaleTemporaryAge.count();
}

files::Fd open_folder_at(int dir_fd, const char* name) {
  auto fd = platform::tree_fs::open_folder_at(dir_fd, name);
  return fd ? std::move(*fd) : files::Fd();
}

// The names in an open folder; none when it cannot be listed.
std::optional<std::vector<std::string>> names_in(int dir_fd) {
  auto entries = platform::tree_fs::list_folder(dir_fd);
  // Unreadable must stay distinct from empty: the callers take an empty list as proof that the
  // folder holds nothing.
  if (!entries) return std::nullopt;
  std::vector<std::string> out;
  for (platform::tree_fs::Entry& e : *entries) out.push_back(std::move(e.name));
  return out;
}

// Whether the open folder holds only the given names, folders among them old and empty (and, for
// "docs", holding only the creation's two folders).
bool only_leftover_entries(int dir_fd, bool is_docs) {
  auto names = names_in(dir_fd);
  if (!names) return false;
  // Runs at two levels: on the workflow folder, and from there once on its "docs" with is_docs
  // set. An empty folder passes at both, since a creation may have been killed before making
  // anything inside.
  for (const std::string& n : *names) {
    struct stat st{};
    if (is_docs) {
      if (n != "scripts" && n != "diagrams") return false;
      if (!old_entry(dir_fd, n.c_str(), true, st)) return false;
      files::Fd sub = open_folder_at(dir_fd, n.c_str());
      auto inside = sub ? names_in(sub.get()) : std::nullopt;
      // Even an empty folder inside "scripts" or "diagrams" disqualifies the whole tree.
      if (!inside || !inside->empty()) return false;
    } else if (n == "docs") {
      if (!old_entry(dir_fd, n.c_str(), true, st)) return false;
      files::Fd docs = open_folder_at(dir_fd, n.c_str());
      if (!docs || !only_leftover_entries(docs.get(), true)) return false;
    } else if (n != draft_temporary() || !old_entry(dir_fd, n.c_str(), false, st)) {
      // The manifest's own name ends here too, so a folder that has one is not a leftover.
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_creation_leftover(const fs::path& folder) {
  // A NUL would cut the name short in the C calls below and another folder would be judged. A path
  // ending in a slash has no file name and is refused as well.
  if (folder.native().find('\0') != std::string::npos || folder.filename().empty()) return false;
  const fs::path parent = folder.parent_path();
  // A bare relative name has an empty parent, which open would refuse. The parent may be reached
  // through a link; the folder's own entry may not be one.
  files::Fd root(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return false;
  struct stat st{};
  if (!old_entry(root.get(), folder.filename().c_str(), true, st)) return false;
  files::Fd dir = open_folder_at(root.get(), folder.filename().c_str());
  return dir && only_leftover_entries(dir.get(), false);
}

errors::Result<void> ensure_docs_scaffold(const fs::path& workflow_folder) {
  for (const char* sub : {"scripts", "diagrams"}) {
    const fs::path dir = workflow_folder / "docs" / sub;
    std::error_code ec;
    // Folders already there are no error, so the call can be repeated; it also makes "docs" on the
    // way.
    fs::create_directories(dir, ec);
    if (ec) return errors::fail(errors::io_error_owned("creando dir " + dir.string(), ec));
  }
  return {};
}

errors::Result<fs::path> resolve_doc_path(const fs::path& docs_dir, std::string_view rel) {
  if (!clean::validate_relative_path(rel)) return errors::fail(errors::workflow_doc_path_invalid(rel));
  std::error_code ec;
  // Resolved before the target, so that a broken documents folder is reported as io and not blamed
  // on `rel`.
  const fs::path docs = fs::canonical(docs_dir, ec);
  if (ec) return errors::fail(errors::io_error_owned("canonicalize " + docs_dir.string(), ec));
  // canonical needs the whole path to exist, so a missing file fails here. With links resolved on
  // both sides, a link that stays inside passes and gives its real location.
  const fs::path target = fs::canonical(docs_dir / fs::path(rel), ec);
  if (ec || !paths::is_within(target, docs)) return errors::fail(errors::workflow_doc_path_invalid(rel));
  return target;
}

bool has_dot_git(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / ".git", ec) && !ec;
}

bool tree_has_content(const fs::path& folder) {
  // Stop can come only from the visitor, so it means that a file or link was met; a tree of
  // nothing but folders ends in Go.
  return walk_tree(folder, [] { return Walk::Stop; }) == Walk::Stop;
}

errors::Result<void> check_worktree_place(const fs::path& folder, const std::string& dir) {
  const auto invalid = [&folder](std::string cause) {
    return errors::fail(errors::WorkflowManifestInvalid{.path = folder / kManifestFile, .cause = std::move(cause)});
  };
  if (auto ok = validate_repo_dir(dir); !ok)
    return invalid("la carpeta del repo '" + dir + "' no es valida: " + errors::fmt_core_error(ok.error()));
  const fs::path worktree = folder / dir;
  struct stat st{};
  if (::lstat(worktree.c_str(), &st) != 0) return {};
  // Tested before resolving, because canonical would replace the link by its target.
  if (S_ISLNK(st.st_mode)) return invalid("el worktree " + dir + " es un enlace; no se toca nada a traves de el");
  std::error_code ec;
  // With /w/a a link to /x, the parent resolves to /w and the worktree to /x/repo, which is not
  // inside /w/a: refused.
  const fs::path parent = fs::canonical(folder.has_parent_path() ? folder.parent_path() : fs::path("."), ec);
  // The second resolving is skipped after a failure, as it would overwrite the first error in ec.
  const fs::path real = ec ? fs::path() : fs::canonical(worktree, ec);
  if (ec || !paths::is_within(real, parent / folder.filename()))
    return invalid("el worktree " + dir + " queda fuera de la carpeta del workflow");
  return {};
}

namespace remove {

std::uint64_t count_files(const fs::path& folder) {
  std::uint64_t n = 0;
  walk_tree(folder, [&n] {
    ++n;
    return Walk::Go;
  });
  return n;
}

bool remove_creation_leftover(const fs::path& folder) {
  if (!is_creation_leftover(folder)) return false;
  const fs::path parent = folder.parent_path();
  files::Fd root(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  files::Fd dir = root ? open_folder_at(root.get(), folder.filename().c_str()) : files::Fd();
  if (!dir) return false;
  // rmdir refuses a folder that is no longer empty; the temporary file goes only while it is the
  // regular file it was.
  if (files::Fd docs = open_folder_at(dir.get(), "docs")) {
    // Children go before "docs", since rmdir needs it empty. A missing one is accepted: the
    // creation may have made only some of them.
    for (const char* sub : {"scripts", "diagrams"})
      if (::unlinkat(docs.get(), sub, AT_REMOVEDIR) != 0 && errno != ENOENT) return false;
    if (::unlinkat(dir.get(), "docs", AT_REMOVEDIR) != 0 && errno != ENOENT) return false;
  }
  struct stat st{};
  const std::string temp = draft_temporary();
  if (::fstatat(dir.get(), temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode) || ::unlinkat(dir.get(), temp.c_str(), 0) != 0) return false;
  }
  // Last, through the parent's descriptor. An entry that appeared meanwhile makes rmdir fail, and
  // the answer is false.
  return ::unlinkat(root.get(), folder.filename().c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool remove_dir_with_retries(const fs::path& folder) {
  // lstat would read "a\0b" as "a", a different folder.
  if (folder.empty() || folder.native().find('\0') != std::string::npos) return false;
  constexpr std::chrono::milliseconds kPauses[] = {std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (is_gone(folder)) return true;
    // The result is an error code, so false here means that the removal succeeded.
    if (!remove_tree(folder)) return true;
    // Skipped for a link, whose target is not part of what is being removed.
    if (!platform::links::is_link(folder)) platform::links::clear_read_only_tree(folder);
    // 50 ms after the first failure, 100 ms after the second, none after the third: a folder that
    // stays costs at least 150 ms.
    if (attempt < 2) std::this_thread::sleep_for(kPauses[attempt]);
  }
  // The last attempt reported an error, but the folder may have gone all the same.
  return is_gone(folder);
}

void set_remove_tree_for_tests(std::function<std::error_code(const fs::path&)> remove_tree) {
  std::lock_guard lk(g_seam_mu);
  g_remove_tree_seam = std::move(remove_tree);
}

}  // namespace remove
}  // namespace workflows
