/*
 * Moves a worktree's branch to its upstream as a numbered series of steps, reporting each to the
 * StepReporter. The run first checks the plan, then sets uncommitted changes aside or drops them,
 * pulls by rebase or merge, and pops the stash it made. The hard reset leaves this path early and
 * has a single step of its own. The HEAD read before the first step and the id of the created
 * stash link the stages: a failed pull is undone with both, and the outcome names a stash that is
 * still saved. Failures before the first step are returned as errors, without events.
 */
#include "core/worktrees/update.h"

#include <array>

#include "core/engine/case_twins.h"
#include "core/engine/git_args.h"
#include "core/engine/git_exec.h"
#include "core/engine/git_ops.h"
#include "core/engine/stash.h"
#include "core/json/fields.h"
#include "core/listing/inspect.h"
#include "core/logging.h"

namespace worktrees {

namespace fs = std::filesystem;
namespace js = json_strict;
namespace git_exec = engine::git_exec;
using nlohmann::json;

namespace {

constexpr std::string_view kTarget = "korvane_core::worktrees::update";
// The position of a name is the numeric value of its enumerator, used by both the reader and
// strategy_name, so the order here has to follow the enum's. The same holds for kDirty and its
// reader.
constexpr std::array<std::string_view, 4> kStrategies = {"rebase", "fast_forward_only", "merge",
                                                         "reset_hard_to_remote"};
constexpr std::array<std::string_view, 2> kDirty = {"stash_and_pop", "discard"};

using js::field;
using js::read_path;

js::Decoded<UpdateStrategy> read_strategy(const js::Node& n) {
  auto i = js::read_unit_enum(n, kStrategies);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<UpdateStrategy>(*i);
}

js::Decoded<DirtyHandling> read_dirty(const js::Node& n) {
  auto i = js::read_unit_enum(n, kDirty);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<DirtyHandling>(*i);
}

// Asks git for the location because a linked worktree keeps such state in its own admin directory,
// not under a .git folder inside it. A failed query counts as "not there".
bool git_path_exists(const fs::path& worktree, const std::string& name) {
  auto r = git_exec::run_git(worktree, {"rev-parse", "--git-path", name}, git_exec::direct("spawn git rev-parse"));
  if (!r || !r->success()) return false;
  fs::path p(git_exec::decoded_trimmed(r->out));
  // Joined to the worktree, an empty path would give the worktree itself, which exists, and the
  // answer would be a false yes.
  if (p.empty()) return false;
  if (p.is_relative()) p = worktree / p;
  std::error_code ec;
  return fs::exists(p, ec);
}

bool rebase_in_progress(const fs::path& worktree) {
  // Git keeps the state of a stopped rebase in one of these two directories, depending on the
  // backend it used.
  return git_path_exists(worktree, "rebase-merge") || git_path_exists(worktree, "rebase-apply");
}

bool merge_in_progress(const fs::path& worktree) {
  // MERGE_HEAD resolves while a merge is waiting to be concluded; -q keeps git quiet when it does
  // not.
  auto r = git_exec::run_git(worktree, {"rev-parse", "-q", "--verify", "MERGE_HEAD"},
                             git_exec::direct("spawn git rev-parse MERGE_HEAD"));
  return r && r->success();
}

void step_note(StepReporter& reporter, std::size_t idx, const std::string& line) {
  reporter.log(idx, line);
  logging::warn(kTarget, line);
}

// Puts the worktree back after a failed pull: aborts only what is really in progress, resets only
// when HEAD moved and nothing unsaved is in the way, then pops the task's own stash. Answers whether
// the stash (if any) is still saved.
bool recover_after_pull(StepReporter& reporter, const fs::path& w, std::size_t idx, const std::string& pre,
                        const std::optional<std::string>& stash) {
  // A rebase stopped by a conflict leaves HEAD detached; its abort also puts the branch back,
  // which a plain reset would not do. Failed aborts are ignored here because HEAD is compared with
  // the old commit next.
  if (rebase_in_progress(w)) (void)git_exec::run_git_checked(w, {"rebase", "--abort"});
  if (merge_in_progress(w)) (void)git_exec::run_git_checked(w, {"merge", "--abort"});
  auto head = engine::git_ops::rev_parse_head(w);
  if (head && *head != pre) {
    auto dirty = engine::git_ops::has_local_changes(w);
    // A failed status query is treated like a dirty tree: the reset is skipped, since it could
    // wipe out changes.
    if (dirty && !*dirty) {
      (void)git_exec::run_git_checked(w, {"reset", "--hard", pre});
    } else {
      step_note(reporter, idx, "HEAD left at " + *head + ", not reset to " + pre + ": uncommitted changes in the way");
    }
  }
  if (!stash) return false;
  // The stash goes back last, once the aborts and the reset are done, because a reset after the
  // pop would erase the restored edits.
  return !restore_stash(reporter, w, idx, *stash, "update_branch");
}

json failed_event(const errors::CoreError& e, const std::optional<std::string>& kept_stash) {
  json v = {{"type", "failed"}, {"error", error_text(e)}};
  if (kept_stash) v["stash_sha"] = *kept_stash;
  return v;
}

// Works without a stash and without looking at the plan's dirty handling. Both commands belong to
// step 0: reset handles tracked files, clean then removes untracked files and directories, and is
// skipped if the reset failed. Ignored files stay, as clean runs without -x.
errors::Result<void> reset_to_remote(const fs::path& w, const std::string& u, StepReporter& reporter) {
  reporter.started(1);
  reporter.step_started(0, "git_reset_hard", "git reset --hard " + u + " && git clean -fd");
  auto done = reporter.run_logged(w, {"reset", "--hard", u}, 0);
  if (done) done = reporter.run_logged(w, {"clean", "-fd"}, 0);
  if (!done) {
    reporter.failed(0, "git_reset_hard", done.error(), "Could not reset to " + u + ". Verify the upstream exists.");
    reporter.end(failed_event(done.error(), std::nullopt));
    return {};
  }
  reporter.completed(0);
  reporter.end({{"type", "completed"}, {"strategy", strategy_name(UpdateStrategy::ResetHardToRemote)}});
  return {};
}

}  // namespace

std::string_view strategy_name(UpdateStrategy s) { return kStrategies[static_cast<std::size_t>(s)]; }

js::Decoded<UpdateBranchPlan> read_update_branch_plan(const js::Node& node) {
  UpdateBranchPlan plan;
  // Each field writes straight into plan. The dirty handling may be absent or null, and both leave
  // it empty, meaning that local changes are not touched before the pull.
  const js::Field fields[] = {
      field("worktree_path", true, plan.worktree_path, read_path),
      field("repo_name", true, plan.repo_name, js::read_string),
      field("branch", true, plan.branch, js::read_string),
      field("upstream", true, plan.upstream, js::read_string),
      field("strategy", true, plan.strategy, read_strategy),
      field("dirty", false, plan.dirty,
            [](const js::Node& n) { return js::read_optional<DirtyHandling>(n, read_dirty); }),
  };
  if (auto r = js::read_record(node, "struct UpdateBranchPlan", fields); !r) return std::unexpected(std::move(r.error()));
  return plan;
}

errors::Result<void> run_update_branch(const UpdateBranchPlan& plan, StepReporter& reporter) {
  const fs::path& w = plan.worktree_path;
  const std::string& u = plan.upstream;
  if (listing::is_half_initialized(w)) return errors::fail(errors::WorktreeIncomplete{.path = w});
  if (auto ok = engine::git_args::check_ref_name(u, "upstream"); !ok) return errors::fail(std::move(ok.error()));
  if (auto ok = engine::git_args::check_branch_name(plan.branch); !ok) return errors::fail(std::move(ok.error()));

  (void)engine::case_twins::pack_remote_refs(w);
  // Splits at the first slash, so "origin/feature/x" gives remote "origin" and branch "feature/x".
  // An upstream without a slash skips this check.
  if (auto slash = u.find('/'); slash != std::string::npos)
    if (auto ok = engine::case_twins::pack_if_shadowed(w, u.substr(0, slash), u.substr(slash + 1)); !ok)
      return errors::fail(std::move(ok.error()));

  if (plan.strategy == UpdateStrategy::ResetHardToRemote) return reset_to_remote(w, u, reporter);

  // Has to be read before the pull, as it is the commit recovery returns to and the conflict
  // outcome reports.
  auto pre_head = engine::git_ops::rev_parse_head(w);
  if (!pre_head) return errors::fail(std::move(pre_head.error()));
  const std::string pre = *pre_head;
  logging::info(kTarget, "update_branch " + w.string() + " from " + pre + " to " + u);

  // One step for the pull, one more for a discard, two more for stash and pop. The count is fixed
  // before the stash runs, so with nothing to stash three steps are announced and two take place.
  reporter.started(!plan.dirty ? 1 : *plan.dirty == DirtyHandling::Discard ? 2 : 3);
  std::size_t i = 0;
  std::optional<std::string> stash;
  if (plan.dirty == DirtyHandling::Discard) {
    reporter.step_started(0, "git_discard_dirty", "git reset --hard HEAD && git clean -fd");
    auto done = reporter.run_logged(w, {"reset", "--hard", "HEAD"}, 0);
    if (done) done = reporter.run_logged(w, {"clean", "-fd"}, 0);
    if (!done) {
      reporter.failed(0, "git_discard_dirty", done.error(),
                      "Could not discard dirty changes. Verify permissions or files in use.");
      reporter.end(failed_event(done.error(), std::nullopt));
      return {};
    }
    reporter.completed(0);
    i = 1;
  } else if (plan.dirty == DirtyHandling::StashAndPop) {
    reporter.step_started(0, "git_stash_push", "git stash push -u");
    engine::stash::TrackedPush push = engine::stash::push_tracked(w, kUpdateStashMessage);
    if (!push.pushed) {
      // A push can fail after its stash was created; the kept id goes into the log and the outcome
      // so the changes can be found.
      if (push.kept) reporter.log(0, "stash " + *push.kept + " kept");
      reporter.failed(0, "git_stash_push", push.pushed.error(), "Could not stash uncommitted changes. State untouched.");
      reporter.end(failed_event(push.pushed.error(), push.kept));
      return {};
    }
    for (const std::string& line : push.pushed->lines) reporter.log(0, line);
    // Empty when there was nothing to save, which later skips the pop.
    stash = push.pushed->created_stash;
    if (stash) logging::info(kTarget, "update_branch saved stash " + *stash + " in " + w.string());
    reporter.completed(0);
    i = 1;
  }

  const bool rebase = plan.strategy == UpdateStrategy::Rebase;
  const bool ff_only = plan.strategy == UpdateStrategy::FastForwardOnly;
  engine::git_args::Builder pull{rebase ? "rebase" : "merge"};
  if (ff_only) pull.word("--ff-only");
  auto args = pull.ref(u, "upstream").build();
  if (!args) return errors::fail(std::move(args.error()));
  const std::string message = std::string(rebase ? "git rebase " : ff_only ? "git merge --ff-only " : "git merge ") + u;
  reporter.step_started(i, "git_pull", message);
  if (auto pulled = reporter.run_logged(w, *args, i); !pulled) {
    // Recovery runs before the failure is reported because the outcome has to say whether the
    // stash survived it.
    const bool kept = recover_after_pull(reporter, w, i, pre, stash);
    reporter.failed(i, "git_pull", pulled.error(),
                    "Conflicts arose or the pull could not be applied. State reverted to previous.");
    reporter.end(failed_event(pulled.error(), kept ? stash : std::nullopt));
    return {};
  }
  reporter.completed(i);

  if (stash) {
    const std::size_t p = i + 1;
    reporter.step_started(p, "git_stash_pop", "git stash pop");
    // Popped by its id, so a stash added on top in the meantime is not taken by mistake.
    auto popped = engine::stash::pop_entry(w, *stash);
    if (!popped) {
      reporter.failed(p, "git_stash_pop", popped.error(), "Update OK but stash pop left conflicts. Stash still saved.");
      json conflict = {{"type", "stash_pop_conflict"}, {"pre_update_sha", pre}, {"stash_sha", *stash}};
      // The new commit is left out when HEAD cannot be read; the conflict is still reported. The
      // pulled commits are not rolled back here.
      if (auto post = engine::git_ops::rev_parse_head(w)) conflict["post_update_sha"] = *post;
      logging::warn(kTarget, "update_branch: stash pop failed in " + w.string() + "; stash " + *stash + " kept");
      reporter.end(std::move(conflict));
      return {};
    }
    for (const std::string& line : *popped) reporter.log(p, line);
    reporter.completed(p);
  }
  reporter.end({{"type", "completed"}, {"strategy", strategy_name(plan.strategy)}});
  return {};
}

}  // namespace worktrees
