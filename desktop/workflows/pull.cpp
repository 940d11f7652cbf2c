/*
 * Brings each worktree of a workflow up to its base branch. run_workflow_pull_task walks the
 * manifest's repositories in order, takes the lock of each main repository and hands the git work
 * to the runtime's blocking call, where pull_workflow_repo runs one RepoPull and wraps its result
 * in a report. Within a run the order matters: checks, fetch, counts, stash, integration, since
 * integrate and restore rely on the commit and stash that run recorded. A problem in one
 * repository becomes its result, and the loop goes on to the next.
 */
#include "desktop/workflows/pull.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "core/engine/case_twins.h"
#include "core/engine/git_args.h"
#include "core/engine/git_exec.h"
#include "core/engine/git_ops.h"
#include "core/engine/repo.h"
#include "core/engine/stash.h"
#include "core/listing/inspect.h"
#include "core/text/unicode.h"
#include "core/workflows/folders.h"
#include "desktop/host/app.h"
#include "desktop/host/locks.h"
#include "desktop/host/logging.h"
#include "desktop/host/task_start.h"
#include "desktop/workflows/task_frame.h"

namespace app {

namespace fs = std::filesystem;
namespace git_exec = engine::git_exec;
namespace git_ops = engine::git_ops;
using workflows::ProgressSink;
using workflows::WorkflowRepoEntry;

namespace {

constexpr std::string_view kRemote = "origin";

// A locked index keeps a kind of its own, which kept_stash looks for; any other error is reduced
// to its display text.
PullRepoResult from_error(const errors::CoreError& e) {
  if (const auto* locked = e.get<errors::GitIndexLocked>()) return pull::IndexLocked{locked->lock_path};
  return pull::Failed{errors::fmt_core_error(e)};
}

// Saturates instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0
// and make a branch look level with its base.
std::uint32_t clamp32(std::uint64_t n) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// An empty string counts as blank too, because all_of holds for an empty range.
bool blank(std::string_view s) {
  return std::ranges::all_of(s, [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// One repository's pull, its steps in order; the first step that decides a result ends it.
class RepoPull {
 public:
  RepoPull(const fs::path& worktree, const WorkflowRepoEntry& entry, const ProgressSink& sink, PullStrategy strategy,
           const fs::path& workflow_folder)
      : w_(worktree), e_(entry), sink_(sink), strategy_(strategy), folder_(workflow_folder) {}

  PullRepoResult run() {
    if (blank(e_.base_branch)) return pull::NoBase{};
    if (auto placed = workflows::check_worktree_place(folder_, e_.dir); !placed) return from_error(placed.error());
    struct stat st{};
    // Only the presence of .git is tested: in a linked worktree it is a file, in a main one a
    // directory, and both pass.
    if (::lstat((w_ / ".git").c_str(), &st) != 0) return pull::WorktreeMissing{};
    if (listing::is_half_initialized(w_)) return pull::WorktreeIncomplete{};
    // The base reaches git only as a checked name.
    const std::string remote_branch = engine::strip_remote_prefix(e_.base_branch, kRemote);
    // For the branch "main" this is "origin/main". The fetch takes the bare name; counting, merge
    // and reset take this one.
    const std::string upstream = std::string(kRemote) + "/" + remote_branch;
    auto fetch_args = engine::git_args::Builder{"fetch"}.remote(kRemote).ref(remote_branch, "rama base").build();
    if (!fetch_args) return from_error(fetch_args.error());
    // The fetch builder never sees this joined name, so it is checked separately before integrate
    // passes it to merge or reset.
    if (auto ok = engine::git_args::check_ref_name(upstream, "upstream"); !ok) return from_error(ok.error());

    auto head = git_exec::run_git(w_, {"symbolic-ref", "-q", "--short", "HEAD"},
                                  git_exec::direct("spawn git symbolic-ref HEAD"));
    if (!head) return from_error(head.error());
    // With -q, symbolic-ref exits nonzero without a message when HEAD is detached, so that status
    // becomes a mismatch with an empty actual name.
    if (!head->success()) return pull::BranchMismatch{e_.branch, ""};
    // Merge and reset act on whatever HEAD points to, so another checked-out branch would be moved
    // in place of the expected one.
    if (std::string actual = git_exec::decoded_trimmed(head->out); actual != e_.branch)
      return pull::BranchMismatch{e_.branch, std::move(actual)};
    // Must come before integrate: its merge --abort after a failed merge would otherwise end a
    // merge the user had already begun.
    auto busy = git_ops::operation_in_progress(w_);
    if (!busy) return from_error(busy.error());
    if (*busy) return pull::OperationInProgress{};

    pull_event_to_value(sink_, pull_event::RepoStarted{e_.name, e_.dir});
    // Loose remote-tracking names could collide as case twins; packed ones cannot.
    (void)engine::case_twins::pack_loose_remote_refs(w_);
    auto fetched = git_exec::run_git_lines(w_, *fetch_args);
    (void)engine::case_twins::pack_loose_remote_refs(w_);
    // The second packing stands before this check so that refs written by a fetch that then failed
    // are packed as well.
    if (!fetched) return from_error(fetched.error());
    log_lines(*fetched);

    // Counted after the fetch; earlier, behind would be measured against the old position of
    // upstream.
    auto counts = git_ops::ahead_behind(w_, "HEAD", upstream);
    if (!counts) return from_error(counts.error());
    const std::uint32_t ahead = clamp32(counts->ahead), behind = clamp32(counts->behind);
    auto dirty = git_ops::has_local_changes(w_);
    if (!dirty) return from_error(dirty.error());
    // Merge and fast-forward have nothing to bring in when behind is 0, even with ahead 3 or local
    // edits. reset_hard needs all three clear: with ahead 2 and behind 0 it still goes on, because
    // the reset drops those two commits.
    if (strategy_ == PullStrategy::ResetHard ? (ahead == 0 && behind == 0 && !*dirty) : behind == 0)
      return pull::UpToDate{};

    // Taken before anything moves HEAD: it is the from_sha of the report, the target of the reset
    // after a failed merge, and an argument of each stash pop.
    auto pre = git_ops::rev_parse_head(w_);
    if (!pre) return from_error(pre.error());
    pre_ = *pre;
    // reset_hard discards uncommitted changes; the other strategies keep them in a stash of their own.
    if (*dirty && strategy_ != PullStrategy::ResetHard) {
      engine::stash::TrackedPush pushed = engine::stash::push_tracked(w_, kPullStashMessage);
      // A failed push can still hand back a stash in kept. It is stored first so that kept_stash
      // can name it when the cause was a locked index.
      if (!pushed.pushed) {
        stash_ = pushed.kept;
        return kept_stash(from_error(pushed.pushed.error()));
      }
      log_lines(pushed.pushed->lines);
      stash_ = pushed.pushed->created_stash;
    }
    return integrate(upstream, ahead, behind);
  }

 private:
  void log_lines(const std::vector<std::string>& lines) const {
    for (const std::string& line : lines) emit_pull_repo_log(sink_, e_.name, line);
  }

  // A result that leaves the task's stash in the stash list says which commit holds the changes.
  PullRepoResult kept_stash(PullRepoResult result) const {
    // Other results pass through without a log line. The commit id is what lets the user find the
    // changes again.
    if (stash_ && std::holds_alternative<pull::IndexLocked>(result)) {
      emit_pull_repo_log(sink_, e_.name, "los cambios sin commitear quedan en el stash " + *stash_);
      logging::warn(kLogTarget, "workflow_pull: index locked in " + w_.string() + "; stash " + *stash_ + " kept");
    }
    return result;
  }

  // Runs the strategy's single git command, then pops the stash onto the new HEAD. When the
  // command fails, restore pops it onto the old one, except after a locked index.
  PullRepoResult integrate(const std::string& upstream, std::uint32_t ahead, std::uint32_t behind) {
    std::vector<std::string> args;
    switch (strategy_) {
      case PullStrategy::FastForwardOnly: args = {"merge", "--ff-only", upstream}; break;
      // --no-edit accepts the generated message, so git opens no editor that the blocking call
      // would wait for.
      case PullStrategy::Merge: args = {"merge", "--no-edit", upstream}; break;
      case PullStrategy::ResetHard: args = {"reset", "--hard", upstream}; break;
    }
    auto integrated = git_exec::run_git_lines(w_, args);
    if (!integrated) {
      // Abort, reset and pop would need the same index lock, so none is tried and the stash stays
      // in the list.
      if (integrated.error().is<errors::GitIndexLocked>()) return kept_stash(from_error(integrated.error()));
      switch (strategy_) {
        // With ahead 1 and behind 4 the result is Diverged{1, 4}; with ahead 0 git's own error is
        // passed on. A refused fast-forward leaves HEAD in place, so the stash can go back without
        // a reset.
        case PullStrategy::FastForwardOnly:
          // Only a branch with commits of its own has diverged; anything else is the failure itself.
          return restore(ahead > 0 ? PullRepoResult(pull::Diverged{ahead, behind}) : from_error(integrated.error()));
        // The merge has to be undone before restore pops the stash, which would otherwise land on
        // a half-merged tree. The reset to pre_ runs whatever the abort returned.
        case PullStrategy::Merge:
          (void)git_exec::run_git_checked(w_, {"merge", "--abort"});
          (void)git_exec::run_git_checked(w_, {"reset", "--hard", pre_});
          return restore(pull::MergeConflicts{});
        // This strategy never stashes, so there is nothing to restore.
        case PullStrategy::ResetHard: return from_error(integrated.error());
      }
    }
    log_lines(*integrated);
    if (stash_) {
      // Three answers are possible: an error, a Conflict that becomes StashConflict, or neither,
      // which means the changes are back.
      auto popped = engine::stash::pop(w_, pre_, *stash_);
      if (!popped) return kept_stash(from_error(popped.error()));
      if (*popped) return conflict(**popped);
    }
    // Read again rather than taken from upstream, because a true merge creates a commit that
    // upstream does not have.
    auto head = git_ops::rev_parse_head(w_);
    if (!head) return from_error(head.error());
    return pull::Updated{pre_, *head};
  }

  // Puts the stashed changes back after an integration that did not happen.
  PullRepoResult restore(PullRepoResult result) {
    // The given result survives only if there is no stash or the pop succeeds; a conflicting pop
    // turns Diverged, for example, into StashConflict.
    if (!stash_) return result;
    auto popped = engine::stash::pop(w_, pre_, *stash_);
    if (!popped) return kept_stash(from_error(popped.error()));
    if (*popped) return conflict(**popped);
    return result;
  }

  static PullRepoResult conflict(const engine::stash::Conflict& c) {
    return pull::StashConflict{c.head_before, c.head_after, c.stash};
  }

  // References to the caller's objects, which must outlive the run; only the strategy is copied.
  const fs::path& w_;
  const WorkflowRepoEntry& e_;
  const ProgressSink& sink_;
  const PullStrategy strategy_;
  const fs::path& folder_;
  std::string pre_;
  std::optional<std::string> stash_;
};

}  // namespace

PullRepoReport pull_workflow_repo(const fs::path& workflow_folder, const WorkflowRepoEntry& entry,
                                  const ProgressSink& sink, PullStrategy strategy) {
  // The result is a placeholder until run returns. The report is built first because RepoPull
  // refers to its worktree_path.
  PullRepoReport report{.repo = entry.name,
                        .dir = entry.dir,
                        .worktree_path = workflow_folder / entry.dir,
                        .main_repo_path = entry.main_repo_path,
                        .result = pull::UpToDate{}};
  report.result = RepoPull(report.worktree_path, entry, sink, strategy, workflow_folder).run();
  pull_event_to_value(sink, pull_event::RepoCompleted{entry.name, report.result});
  return report;
}

errors::Result<bool> set_last_pull_strategy(state::AppState& st, PullStrategy strategy) {
  const std::string name(pull_strategy_name(strategy));
  if (st.workflows.last_pull_strategy == name) return false;
  st.workflows.last_pull_strategy = name;
  return true;
}

rt::Task<void> run_workflow_pull_task(App& app, tasks::TaskHandle handle, PullRequest request) {
  namespace wt = workflow_tasks;
  auto locked = co_await wt::lock_and_resolve(app, handle, request.slug, "workflow_pull resolve");
  if (!locked) co_return;
  auto repo_locks = app.state<RepoLocks>();
  if (!repo_locks) {
    wt::fail_task(handle, not_registered("RepoLocks"));
    co_return;
  }
  // Points into locked, which therefore has to live to the end of the coroutine.
  const workflows::LoadedWorkflow* loaded = &locked->workflow;
  const PullStrategy strategy = request.strategy;
  handle.mark_running();
  const ProgressSink sink = wt::task_sink(handle);
  pull_event_to_value(sink, pull_event::Started{loaded->manifest.slug, loaded->manifest.repos.size(), strategy});

  PullOutcome outcome{.strategy = strategy, .repos = {}};
  for (const WorkflowRepoEntry& entry : loaded->manifest.repos) {
    // Linked worktrees share refs and the stash list with their main repository, so the lock is
    // keyed by that path and not by the worktree.
    auto lock = repo_locks->lock_for(entry.main_repo_path);
    auto guard = co_await lock->lock();
    const fs::path& folder = loaded->path;
    const WorkflowRepoEntry* e = &entry;
    // The captured references point to objects that outlive this co_await, which waits for the
    // blocking call.
    auto joined = co_await app.runtime().blocking(
        [&folder, e, &sink, strategy] { return pull_workflow_repo(folder, *e, sink, strategy); });
    guard.unlock();
    if (joined) {
      outcome.repos.push_back(std::move(*joined));
      continue;
    }
    // No report came back, so a Failed one is made by hand; outcome.repos keeps one entry per
    // manifest repository, and the summary counts this one under attention.
    logging::warn(kLogTarget, "workflow_pull repo '" + entry.name + "' join failed: " + joined.error().text);
    outcome.repos.push_back({.repo = entry.name,
                             .dir = entry.dir,
                             .worktree_path = folder / entry.dir,
                             .main_repo_path = entry.main_repo_path,
                             .result = pull::Failed{joined.error().text}});
  }
  pull_event_to_value(sink, pull_summary(outcome.repos));
  const workflow_tasks::SettingsEdit remember = [strategy](state::AppState& st) {
    return set_last_pull_strategy(st, strategy);
  };
  co_await workflow_tasks::update_settings_logged(app, "persist last pull strategy", remember);
  // The status is Completed even if repositories failed, as their failures are in the outcome.
  // Finishing comes after the settings update, so the strategy has been dealt with when the task
  // ends.
  handle.finish(tasks::TaskStatus::Completed, std::make_shared<const nlohmann::json>(to_value(outcome)), std::nullopt);
}

}  // namespace app
