/*
 * Turns git's worktree list for a clone into checked registrations, plus one merged finding about
 * those that failed. list_worktree_registrations takes the paths from git's output, puts each
 * through check_registered and, only if all pass, looks for registration folders that no listed
 * worktree owns. A finding is part of a successful result, while a failed git command or directory
 * read is returned as an error. Lookups of the sparse-checkout file go through a memo that belongs
 * to the current thread.
 */
#include "core/policy_overrides/registrations.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/engine/repo.h"
#include "core/git/libgit2.h"
#include "core/paths/lexical.h"
#include "core/policy_overrides/git_commands.h"
#include "core/policy_overrides/owned_file.h"
#include "core/text/utf8.h"

namespace policy_overrides {

namespace fs = std::filesystem;

namespace {

// The innermost memo alive on this thread, or null. Being per thread, it needs no lock, and a memo
// made on one thread is not seen by others.
thread_local SparsePathMemo* g_sparse_memo = nullptr;

}  // namespace

// Each memo remembers the one it replaces and the destructor puts that back. Memos must therefore
// end on their own thread in reverse order of creation, as local variables do; otherwise the
// pointer could be left on a destroyed memo.
SparsePathMemo::SparsePathMemo() : outer_(g_sparse_memo) { g_sparse_memo = this; }
SparsePathMemo::~SparsePathMemo() { g_sparse_memo = outer_; }

// Only successful answers are stored, so a failed lookup asks git again next time. The git
// directory is part of the key, so a folder that now belongs to another git directory does not get
// the old answer.
errors::Result<fs::path> memoized_sparse_file_path(const fs::path& worktree, const fs::path& git_dir) {
  SparsePathMemo* memo = g_sparse_memo;
  if (memo)
    for (const SparsePathMemo::Entry& e : memo->entries_)
      if (e.worktree == worktree && e.git_dir == git_dir) return e.sparse_file;
  auto sparse = sparse_file_path(worktree);
  if (sparse && memo) memo->entries_.push_back({.worktree = worktree, .git_dir = git_dir, .sparse_file = *sparse});
  return sparse;
}

namespace {

// Drops the error code, because the caller reports any path that can't be resolved as an
// unavailable worktree.
std::optional<fs::path> resolved_or_none(const fs::path& p) {
  auto c = canonical_path(p);
  if (!c) return std::nullopt;
  return std::move(*c);
}

PolicyFinding finding(PolicyBlockReason reason, fs::path path) { return {.reason = reason, .paths = {std::move(path)}}; }

// reparse_point naming the link at or above `p`, or none.
errors::Result<std::optional<PolicyFinding>> reparse_finding(const fs::path& p) {
  auto found = find_reparse_point(p);
  if (!found) return errors::fail(std::move(found.error()));
  if (!*found) return std::optional<PolicyFinding>{};
  return std::optional<PolicyFinding>(finding(PolicyBlockReason::ReparsePoint, **found));
}

// The first test a named worktree fails; none when it passes and `out` holds its registration.
errors::Result<std::optional<PolicyFinding>> check_registered(const fs::path& named, const fs::path& common_dir,
                                                              WorktreeRegistration& out) {
  const std::optional<PolicyFinding> unavailable = finding(PolicyBlockReason::WorktreeUnavailable, named);
  // Passes on both a failed check and a finding. The link checks come before the path is resolved
  // and opened, since those steps would follow a link and hide it.
  if (auto r = reparse_finding(named); !r || *r) return r;
  const fs::path dot_git = named / ".git";
  struct stat st{};
  // Only a denied lookup ends the check here. A missing ".git" goes on to the tests below.
  if (::lstat(dot_git.c_str(), &st) != 0 && errno == EACCES) return unavailable;
  if (auto r = reparse_finding(dot_git); !r || *r) return r;

  const auto path = resolved_or_none(named);
  if (!path) return unavailable;
  auto repo = engine::open_repo(named);
  if (!repo || git_repository_is_bare(repo->get())) return unavailable;
  const char* workdir = git_repository_workdir(repo->get());
  if (!workdir) return unavailable;
  const auto work = resolved_or_none(git::to_path(workdir));
  // The repository that was opened must have this very folder as its working directory, not merely
  // be one that can be opened from it.
  if (!work || !paths::components_equal(*work, *path)) return unavailable;
  const auto common = resolved_or_none(git::to_path(git_repository_commondir(repo->get())));
  // Ties the worktree to this clone: a linked worktree has its own git directory but shares the
  // common directory with the main one.
  if (!common || !paths::components_equal(*common, common_dir)) return unavailable;
  const auto git_dir = resolved_or_none(git::to_path(git_repository_path(repo->get())));
  if (!git_dir) return unavailable;
  if (auto r = reparse_finding(*git_dir); !r || *r) return r;

  auto sparse = memoized_sparse_file_path(named, *git_dir);
  if (!sparse) return errors::fail(std::move(sparse.error()));
  if (auto r = reparse_finding(*sparse); !r || *r) return r;
  // Written only after every test has passed, so the caller must not use it when a finding is
  // returned.
  out = WorktreeRegistration{.path = *path, .git_dir = *git_dir, .sparse_file = std::move(*sparse)};
  return std::optional<PolicyFinding>{};
}

// A folder under the common directory's "worktrees" that no listed worktree owns: git is adding or
// removing a worktree.
errors::Result<std::optional<PolicyFinding>> stray_registration(const fs::path& common_dir,
                                                                const std::vector<WorktreeRegistration>& listed) {
  const fs::path folder = common_dir / "worktrees";
  auto reparse = reparse_finding(folder);
  if (!reparse || *reparse) return reparse;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    // Git creates this folder with the first linked worktree, so its absence means that there is
    // nothing to look for.
    if (errno == ENOENT) return std::optional<PolicyFinding>{};
    return errors::fail(errors::io_error_errno("read worktree registrations", errno));
  }
  // Owns the handle from here on, so every return in the loop closes it.
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return errors::fail(errors::io_error_errno("read worktree registrations", errno));
      return std::optional<PolicyFinding>{};
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const fs::path p = folder / std::string(name);
    struct stat st{};
    // lstat looks at the entry itself, so a link is reported as one and not judged by its target.
    if (::lstat(p.c_str(), &st) != 0) return errors::fail(errors::io_error_errno("inspect worktree registration", errno));
    if (S_ISLNK(st.st_mode)) return std::optional<PolicyFinding>(finding(PolicyBlockReason::ReparsePoint, p));
    if (!S_ISDIR(st.st_mode)) continue;
    const auto resolved = canonical_path(p);
    if (!resolved) return errors::fail(errors::io_error_errno("resolve worktree registration", resolved.error()));
    bool owned = false;
    // Both sides are canonical. With only worktree "a" listed, a folder "worktrees/b" matches
    // nothing and is reported as a git operation in progress.
    for (const WorktreeRegistration& w : listed) owned = owned || paths::components_equal(w.git_dir, *resolved);
    if (!owned) return std::optional<PolicyFinding>(finding(PolicyBlockReason::GitOperation, p));
  }
}

}  // namespace

errors::Result<WorktreeRegistrations> list_worktree_registrations(const fs::path& clone, const fs::path& common_dir) {
  auto out = run_git_ok(clone, git_commands::worktree_list());
  if (!out) return errors::fail(std::move(out.error()));
  std::vector<fs::path> named;
  for (std::string_view piece : git_commands::nul_pieces(*out)) {
    // The output also has pieces for other attributes of a worktree. Only the path is needed:
    // "worktree /w/a" becomes "/w/a" once the 9 characters are cut.
    if (!piece.starts_with("worktree ")) continue;
    piece.remove_prefix(9);
    if (!text::valid_utf8(piece))
      return errors::fail(errors::io_error_msg("decode registered worktree path", "the path is not valid UTF-8"));
    named.emplace_back(std::string(piece));
  }
  WorktreeRegistrations result;
  // Git named no worktree at all, so the finding points at the clone itself.
  if (named.empty()) {
    result.reason = finding(PolicyBlockReason::WorktreeUnavailable, clone);
    return result;
  }
  // A finding does not stop the loop: the remaining worktrees are still checked and their findings
  // merged.
  for (const fs::path& p : named) {
    WorktreeRegistration registration;
    auto reason = check_registered(p, common_dir, registration);
    if (!reason) return errors::fail(std::move(reason.error()));
    if (*reason) merge_outcome(result.reason, std::move(**reason));
    else result.worktrees.push_back(std::move(registration));
  }
  // Skipped once a worktree was left out, because its folder would then seem to have no owner and
  // be mistaken for a git operation.
  if (!result.reason) {
    auto stray = stray_registration(common_dir, result.worktrees);
    if (!stray) return errors::fail(std::move(stray.error()));
    result.reason = std::move(*stray);
  }
  return result;
}

errors::Result<fs::path> sparse_file_path(const fs::path& worktree) {
  auto out = run_git_ok(worktree, git_commands::sparse_file_path());
  if (!out) return errors::fail(std::move(out.error()));
  if (!text::valid_utf8(*out)) return errors::fail(errors::io_error_msg("decode Git path", "the path is not valid UTF-8"));
  // Only line ends at the tail are cut; spaces stay, since they can be part of a path.
  std::string text = std::move(*out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return fs::path(std::move(text));
}

}  // namespace policy_overrides
