/*
 * Removes a linked worktree, and its branch when one is named, as a series of steps reported to a
 * sink. Unfit requests are refused before anything changes; then the folder is released, its links
 * are taken out and git removes it. With force, a folder that git could not remove is deleted
 * directly and git's records are pruned. Two values tie the steps together: the list of removed
 * links, put back on failure, and the checked flag, without which no existing folder is touched
 * directly. When git refuses to delete the branch, its text is the answer and not an error.
 */
#include "core/worktrees/remove.h"

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/git_args.h"
#include "core/engine/git_exec.h"
#include "core/files/whole_file.h"
#include "core/git/libgit2.h"
#include "core/listing/inspect.h"
#include "core/logging.h"
#include "core/paths/fs.h"
#include "core/paths/lexical.h"
#include "core/platform/links.h"
#include "core/text/unicode.h"
#include "core/worktrees/links.h"

namespace worktrees {

namespace fs = std::filesystem;
namespace ev = step_event;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "korvane_core::ops";
constexpr std::string_view kMainWorktree = "cannot remove the main worktree of the repo";
constexpr std::string_view kNotLinked = "not a linked worktree of the repo";
constexpr std::string_view kHoldsRoots = "the folder holds the repository or the work root";
constexpr int kGitAttempts = 3;
// One wait fewer than there are attempts, indexed by attempt - 1: a higher kGitAttempts needs more
// waits here, or the index would run past the end.
constexpr std::array<std::chrono::milliseconds, 2> kGitWaits = {500ms, 1000ms};
constexpr int kDeleteAttempts = 5;

std::string lossy(const fs::path& p) { return text::utf8_lossy(p.native()); }

// stat follows links, so a dangling link counts as absent here, while present() below counts it as
// there.
bool exists_following(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_folder_following(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// weakly_canonical resolves links in the part of the path that exists and keeps the rest as text,
// so a path that is already gone can still be compared. On an error the form is purely textual.
fs::path normal_form(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : out;
}

// Whether `inner` is `outer` or lies below it, component by component.
bool holds(const fs::path& outer, const fs::path& inner) {
  // Whole components are compared, so /w/a holds /w/a/b but not /w/ab.
  const fs::path o = normal_form(outer), i = normal_form(inner);
  auto oi = o.begin(), ii = i.begin();
  for (; oi != o.end(); ++oi, ++ii) {
    if (oi->empty()) continue;  // the trailing separator's empty component
    if (ii == i.end() || *oi != *ii) return false;
  }
  return true;
}

// `dest` without a trailing separator, so that the entry itself is examined and not a link's target.
fs::path own_entry(const fs::path& dest) {
  // "/w/a/" ends in an empty file name, and its parent path is /w/a. "/" comes out unchanged,
  // since it is its own parent path.
  fs::path p = dest.lexically_normal();
  return p.has_filename() || !p.has_parent_path() ? p : p.parent_path();
}

bool present(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// A path as git records it in a link file: relative paths count from the folder that holds the file.
fs::path recorded_path(const fs::path& base, std::string_view text) {
  // The record ends in a line break, which would otherwise become part of the file name.
  fs::path p(std::string(text::trim_white_space(text)));
  return p.is_relative() ? base / p : p;
}

// Whether `folder` (itself, not a link to it) is a linked worktree of the repository: its .git file
// names a folder of the repository's worktrees/ folder, and that folder's gitdir record names this
// folder's .git back. A copy of a worktree, a plain folder or another repository's worktree fails.
bool linked_worktree_of(const fs::path& repo, const fs::path& folder) {
  // This has to come first: the checks below follow links, so a link to a genuine worktree would
  // pass them.
  if (platform::links::is_link(folder)) return false;
  auto git_dir = listing::resolve_git_dir(folder);
  // Whatever cannot be resolved, opened or read counts as not linked, so doubt ends in a refusal.
  if (!git_dir) return false;
  auto opened = git::open(repo);
  if (!opened) return false;
  // The common folder is shared by all worktrees, so the test also holds when repo is itself a
  // linked worktree.
  const char* common = git_repository_commondir(opened->get());
  if (!common) return false;
  // For /w/repo with a worktree a, git_dir is /w/repo/.git/worktrees/a and its parent has to be
  // /w/repo/.git/worktrees.
  if (normal_form(*git_dir).parent_path() != normal_form(fs::path(common) / "worktrees")) return false;
  auto record = files::read_whole(*git_dir / "gitdir");
  // A copied worktree still has a .git file that names this git_dir, but the record there names
  // the original folder, so the copy fails here.
  return record && normal_form(recorded_path(*git_dir, *record)) == normal_form(folder / ".git");
}

// Why the removal may not touch `dest`, or none. Nothing inside a folder is unlinked or deleted
// unless it is one of this repository's linked worktrees that holds neither the repository nor the
// work root (`checked` then says so); a folder that does not exist is left to git (a stale record).
std::optional<std::string> refusal(const RemoveRequest& r, bool& checked) {
  checked = false;
  const fs::path dest = own_entry(r.dest);
  // No refusal, yet checked stays false: the caller may run git but must not unlink or delete
  // anything itself.
  if (!present(dest)) return std::nullopt;
  if (!linked_worktree_of(r.repo, dest)) return std::string(kNotLinked);
  if (holds(dest, r.repo) || (r.work_root && holds(dest, *r.work_root))) return std::string(kHoldsRoots);
  checked = true;
  return std::nullopt;
}

// The step kinds, as the events name them.
constexpr std::string_view kTralvexRelease = "tralvex_release";
constexpr std::string_view kUnlinkTopLevel = "unlink_top_level";
constexpr std::string_view kGitWorktreeRemove = "git_worktree_remove";
constexpr std::string_view kCleanupLeftovers = "cleanup_leftovers";
constexpr std::string_view kGitBranchDelete = "git_branch_delete";

// Holds a reference to the sink, so it must not outlive it. An empty sink is allowed; the events
// are then dropped.
class Steps {
 public:
  explicit Steps(const StepSink& sink) : sink_(sink) {}
  void emit(StepEvent e) const {
    if (sink_) sink_(e);
  }
  void started(std::uint32_t idx, std::string_view kind, std::string message) const {
    emit(ev::StepStarted{idx, std::string(kind), std::move(message)});
  }
  void log(std::uint32_t idx, std::string line) const { emit(ev::StepLog{idx, std::move(line)}); }
  void completed(std::uint32_t idx) const { emit(ev::StepCompleted{idx}); }
  // Removal steps carry no suggestion.
  void step_failed(std::uint32_t idx, std::string_view kind, std::string error) const {
    emit(ev::StepFailed{idx, std::string(kind), std::move(error), std::nullopt, false});
  }
  // Ends the whole removal, unlike step_failed, after which the cleanup step may still save it.
  void failed(std::string error) const { emit(ev::Ended{{{"type", "failed"}, {"error", std::move(error)}}}); }

 private:
  const StepSink& sink_;
};

// Tralvex is blamed only when the folder was found to be one of its targets; otherwise the folder
// is just busy.
errors::CoreError in_use_error(const fs::path& dest, bool synced) {
  if (synced) return errors::WorktreeSyncedByTralvex{.path = dest};
  return errors::WorktreeBusy{.path = dest};
}

// removed == false means that git ran and refused, with the reason in text; git that could not be
// run is an error of the Result instead.
struct GitRemoval {
  bool removed = false;
  std::string text;  // git's last standard error
};

errors::Result<GitRemoval> run_git_removal(const RemoveRequest& r, std::uint32_t idx, const Steps& steps) {
  engine::git_args::Builder builder{"worktree", "remove"};
  if (r.force) builder.word("--force");
  auto args = builder.path(r.dest).build();
  if (!args) return errors::fail(std::move(args.error()));
  const auto options = engine::git_exec::direct("spawn git worktree remove");
  GitRemoval out;
  // A refusal for a folder in use is tried again after 500 and then 1000 ms; the third one, or any
  // other refusal, leaves the loop at once. The refusal goes back as a value, because the caller
  // may still recover from it.
  for (int attempt = 1; attempt <= kGitAttempts; ++attempt) {
    auto run = engine::git_exec::run_git(r.repo, *args, options);
    if (!run) return errors::fail(std::move(run.error()));
    if (run->success()) {
      out.removed = true;
      return out;
    }
    out.text = engine::git_exec::decoded_trimmed(run->err);
    if (!looks_like_file_in_use(out.text) || attempt == kGitAttempts) break;
    // The number shown is that of the coming attempt: after the first failure it reads (2/3).
    steps.log(idx, "reintentando (" + std::to_string(attempt + 1) + "/" + std::to_string(kGitAttempts) + "): " + out.text);
    std::this_thread::sleep_for(kGitWaits[static_cast<std::size_t>(attempt - 1)]);
  }
  return out;
}

}  // namespace

// Answers nothing when the folder is gone, else the last error. Five attempts are made, with waits
// of 50, 100, 150 and 200 ms between them. A failed remove_all may have deleted part of the tree,
// and the next attempt goes on with the rest.
std::optional<std::error_code> delete_leftovers(const fs::path& dest, const LineSink& log) {
  std::error_code last;
  for (int attempt = 1; attempt <= kDeleteAttempts; ++attempt) {
    if (!exists_following(dest)) return std::nullopt;
    std::error_code ec;
    fs::remove_all(dest, ec);
    if (!ec) return std::nullopt;
    last = ec;
    // Read-only marks can be what stopped the deletion, so they are cleared before the next
    // attempt.
    platform::links::clear_read_only_tree(dest);
    if (attempt < kDeleteAttempts) {
      log("retrying the deletion (" + std::to_string(attempt + 1) + "/" + std::to_string(kDeleteAttempts) + ")");
      std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    }
  }
  return last;
}

// After a direct deletion git may still hold a record of the worktree, and prune drops records
// whose folder is gone. Failures are only logged, since the folder itself has already been
// removed.
void prune_after_recovery(const fs::path& repo, const LineSink& log) {
  auto run = engine::git_exec::run_git(repo, {"worktree", "prune"}, engine::git_exec::direct("spawn git worktree prune"));
  if (!run) {
    logging::warn(kTarget, "could not spawn git worktree prune after recovery: " + errors::fmt_core_error(run.error()));
    return;
  }
  if (run->success()) return;
  const std::string text = engine::git_exec::decoded_trimmed(run->err);
  logging::warn(kTarget, "git worktree prune after recovery failed (non-fatal): " + text);
  log("git worktree prune: " + text);
}

// Answers nothing when all went well, or git's text when only the branch could not be deleted. The
// sink gets Started first and, last, "completed" or "failed"; each error return sends "failed"
// before it.
errors::Result<std::optional<std::string>> remove_worktree(const RemoveRequest& r, const StepSink& sink) {
  const Steps steps(sink);
  using tralvex_release::SyncTargetCheck;
  // A release is asked for on any answer but NotATarget, while synced, which picks the error for a
  // busy folder, needs Target itself.
  const SyncTargetCheck check =
      r.tralvex ? tralvex_release::is_sync_target(r.tralvex->config_dir, r.dest) : SyncTargetCheck::NotATarget;
  const bool release = check != SyncTargetCheck::NotATarget;
  const bool synced = check == SyncTargetCheck::Target;
  // Index of the unlink step, 1 when the release takes index 0. The total is 4 with a release and
  // a branch (3 + 1 - 0) and 2 with neither (3 + 0 - 1). The cleanup step is not in it, as only
  // git's refusal brings it about.
  const std::uint32_t l = release ? 1 : 0;
  steps.emit(ev::Started{r.dest, 3 + l - (r.branch ? 0u : 1u)});

  // The system calls would stop at a NUL: "<repo>/\0" would be the repository itself.
  if (!paths::is_path_text(r.dest.native()) || !paths::is_path_text(r.repo.native())) {
    steps.failed(std::string(paths::kNulInPath));
    return errors::fail(errors::Io{.context = "remove worktree " + r.dest.string(), .cause = std::string(paths::kNulInPath)});
  }
  // Ahead of refusal(), which would answer the less telling "not a linked worktree" for the main
  // one.
  if (paths::same_path_resolving_both(r.dest, r.repo)) {
    steps.failed(std::string(kMainWorktree));
    return errors::fail(errors::Io{.context = "remove worktree " + r.dest.string(), .cause = std::string(kMainWorktree)});
  }
  // A folder that appears only after this check is neither unlinked nor deleted by the recovery.
  bool checked = false;
  if (auto why = refusal(r, checked)) {
    steps.failed(*why);
    return errors::fail(errors::Io{.context = "remove worktree " + r.dest.string(), .cause = std::move(*why)});
  }
  if (r.branch) {
    // Tested before any step runs, so that a bad branch name is not discovered after the worktree
    // is gone.
    if (auto ok = engine::git_args::check_branch_name(*r.branch); !ok) {
      steps.failed(errors::fmt_core_error(ok.error()));
      return errors::fail(std::move(ok.error()));
    }
  }

  if (release) {
    steps.started(0, kTralvexRelease, "releasing the Tralvex target");
    // No result is taken from the release; a folder that is still held shows itself in git's
    // refusal below.
    tralvex_release::release_one(*r.tralvex, r.dest, [&steps](const std::string& line) { steps.log(0, line); });
    steps.completed(0);
  }

  steps.started(l, kUnlinkTopLevel, "neutralizando enlaces (junctions)");
  std::vector<UnlinkedLink> unlinked;
  // An absent folder leaves checked false and the list empty, and git alone deals with its stale
  // record.
  if (checked && is_folder_following(r.dest)) {
    auto removed = unlink_reparse_points(r.dest);
    if (!removed) {
      const std::string text = errors::fmt_core_error(removed.error());
      steps.step_failed(l, kUnlinkTopLevel, text);
      steps.failed(text);
      return errors::fail(std::move(removed.error()));
    }
    unlinked = std::move(*removed);
  }
  steps.completed(l);
  // Every failure from here on puts the links back and ends with "failed".
  auto fail_with = [&](errors::CoreError error, std::string shown) -> errors::Result<std::optional<std::string>> {
    // Once unlinked has been cleared this restores nothing, so a late branch failure does not try
    // to make links inside a deleted folder.
    restore_links(unlinked);
    steps.failed(std::move(shown));
    return errors::fail(std::move(error));
  };

  const std::uint32_t git_idx = l + 1;
  steps.started(git_idx, kGitWorktreeRemove, r.force ? "git worktree remove --force" : "git worktree remove");
  auto git = run_git_removal(r, git_idx, steps);
  if (!git) {
    std::string shown = errors::fmt_core_error(git.error());
    return fail_with(std::move(git.error()), std::move(shown));
  }

  // Becomes l + 3 when the cleanup step takes this index.
  std::uint32_t branch_idx = l + 2;
  if (git->removed) {
    steps.completed(git_idx);
    unlinked.clear();
  } else {
    const std::string& text = git->text;
    const bool in_use = looks_like_file_in_use(text);
    const errors::CoreError git_error = errors::GitFailed{.command = "worktree remove", .stderr_ = text};
    steps.step_failed(git_idx, kGitWorktreeRemove, text);
    // Direct deletion needs both force and a refusal that means a held folder or a lost record.
    // Without force, "Directory not empty" ends as a busy error; with force, "Invalid argument"
    // still ends as git's own error.
    if (!r.force || !(in_use || looks_like_not_a_worktree(text)))
      return fail_with(in_use ? in_use_error(r.dest, synced) : git_error, text);

    // An absent folder passes: the deletion then finds nothing to do, and the prune drops the
    // stale record.
    if (!checked && present(own_entry(r.dest))) return fail_with(git_error, text);

    const std::uint32_t idx = l + 2;
    steps.started(idx, kCleanupLeftovers, "cleaning up worktree leftovers");
    // A value means that the folder is still there. If git had called it busy, that error is
    // answered, as it tells the cause; otherwise the io error is. The event shows the io text in
    // both cases.
    if (auto stays = delete_leftovers(r.dest, [&](const std::string& l) { steps.log(idx, l); })) {
      errors::CoreError io = errors::io_error("remove_dir_all " + r.dest.string() + " (recovery)", *stays);
      std::string shown = errors::fmt_core_error(io);
      steps.step_failed(idx, kCleanupLeftovers, shown);
      return fail_with(in_use ? in_use_error(r.dest, synced) : std::move(io), std::move(shown));
    }
    // Only after the deletion, because prune keeps records whose folder still exists.
    prune_after_recovery(r.repo, [&](const std::string& l) { steps.log(idx, l); });
    steps.completed(idx);
    unlinked.clear();
    branch_idx = l + 3;
  }

  std::optional<std::string> branch_error;
  // The branch comes last, since git refuses to delete a branch that a worktree has checked out.
  if (r.branch) {
    const std::string& branch = *r.branch;
    steps.started(branch_idx, kGitBranchDelete, "git branch -D " + branch);
    auto args = engine::git_args::Builder{"branch", "-D"}.branch(branch).build();
    if (!args) return fail_with(args.error(), errors::fmt_core_error(args.error()));
    auto run = engine::git_exec::run_git(r.repo, *args, engine::git_exec::direct("spawn git branch -D"));
    if (!run) {
      std::string shown = errors::fmt_core_error(run.error());
      return fail_with(std::move(run.error()), std::move(shown));
    }
    if (!run->success()) {
      std::string text = engine::git_exec::decoded_trimmed(run->err);
      // A branch that is already gone is the wanted outcome, so it is logged but not answered. Any
      // other refusal goes to the caller, and the step still counts as completed, because the
      // worktree cannot be brought back.
      if (text.find("not found") != std::string::npos) {
        logging::warn(kTarget, "git branch -D " + branch + ": no longer exists (" + text + ")");
      } else {
        logging::warn(kTarget, "git branch -D " + branch + " failed (worktree already removed): " + text);
        steps.log(branch_idx, text);
        branch_error = std::move(text);
      }
    }
    steps.completed(branch_idx);
  }
  // branch_delete_error is null unless git refused the deletion, so a reader of "completed" has to
  // look at it too.
  steps.emit(ev::Ended{{{"type", "completed"},
                        {"dest", lossy(r.dest)},
                        {"branch_delete_error", branch_error ? nlohmann::json(*branch_error) : nlohmann::json()}}});
  return branch_error;
}

}  // namespace worktrees
