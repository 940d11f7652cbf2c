// The repository rename command and its task: folders moved under the workflow and repository
// locks with the status gate closed, the new name recorded under StateLock (the move undone when
// that fails), then the solution cache pruned and the workflow manifests rewritten.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/repos/rename/rename.h"
#include "core/state/storage.h"
#include "core/tralvex/release.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"
#include "desktop/host/logging.h"
#include "desktop/host/task_start.h"
#include "desktop/repos/repo_rename_jobs.h"
#include "desktop/worktrees/solution_cache.h"
#include "desktop/worktrees/status_coordinator.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;
using repo_rename::RenamePlan;

// What the check in start_rename_repo_task found out, kept for the task. The paths choose the
// repository locks; the steps after the move work from the plan that the move returns.
struct RenameJob {
  fs::path state_path;
  std::string repo_name;
  std::string new_name;
  fs::path old_path;
  fs::path new_path;
  std::vector<AffectedWorkflow> workflows;
  bool link_sessions = false;
};

// Renames take every permit of the gate; taking them one by one under this lock keeps two renames
// from each holding part of the gate while waiting for the rest.
rt::AsyncMutex& gate_takers() {
  // One mutex for the whole process, created on first use.
  static rt::AsyncMutex m;
  return m;
}

void fail(tasks::TaskHandle& handle, errors::CoreError e) {
  handle.finish(tasks::TaskStatus::Failed, nullptr, std::move(e));
}

errors::CoreError joined_internal(std::string_view label, const rt::JoinError& e) {
  return errors::Internal{.context = std::string(label), .cause = e.text};
}

// Gives the repository locks to take, in a fixed order. Sorting makes two renames that share
// folders lock them in the same order, so neither waits for the other in a circle; removing
// duplicates keeps a task from waiting on a lock it already holds.
std::vector<fs::path> repo_lock_keys(const fs::path& old_path, const fs::path& new_path) {
  std::vector<fs::path> keys;
  for (const fs::path& p : {old_path, new_path}) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    // canonical fails for a path that does not exist, as the new folder usually does not, and the
    // path is then used as given. If both names resolve to one folder, a single key remains.
    keys.push_back(ec ? p : c);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Pointers to the shared locks, held for the whole task so that they stay alive while its guards
// are in use.
struct Shared {
  std::shared_ptr<WorkflowLocks> workflow_locks;
  std::shared_ptr<RepoLocks> repo_locks;
  std::shared_ptr<StatusCoordinator> coordinator;
  std::shared_ptr<StateLock> state_lock;
  std::shared_ptr<SolutionCacheLock> cache_lock;
};

// The steps after the locks are held; ends the task.
rt::Task<void> rename_steps(App& app, tasks::TaskHandle& handle, const RenameJob& job, const Shared& shared) {
  // The sink captures a pointer and a number, not the handle, and writes its lines to this task's
  // events.
  tasks::TaskManager* manager = &handle.manager();
  const std::uint64_t id = handle.id();
  const LineSink line = [manager, id](std::string_view text) { events::emit_line(*manager, id, text); };

  // Declared outside the block so that the permits outlast the takers lock: that lock is needed
  // just while collecting, the permits until the folders have moved.
  std::vector<AsyncSemaphore::Permit> permits;
  {
    auto takers = co_await gate_takers().lock();
    // With all kPermits permits taken, no other holder of a permit can be active during the move.
    while (permits.size() < StatusCoordinator::kPermits) {
      auto permit = co_await shared.coordinator->gate().acquire();
      if (!permit) {
        fail(handle, errors::Internal{.context = "rename_repo task", .cause = permit.error()});
        co_return;
      }
      permits.push_back(std::move(*permit));
    }
  }
  // Tralvex is asked to let go of the folders it syncs; without its configuration nothing is asked.
  const ReleaseTargets release = [](const std::vector<std::filesystem::path>& folders, const LineSink& line) {
    auto config = tralvex_release::load_tralvex_config();
    if (!config) return;
    tralvex_release::request_tralvex_release(*config, folders, [&line](const std::string& l) { line(l); });
  };
  auto move_op = app.runtime().blocking(
      [&job, &release, &line] { return move_repo_folders(job.state_path, job.repo_name, job.new_name, release, line); });
  auto moved = co_await std::move(move_op);
  // Reopens the gate as soon as the move has ended, before its result is looked at, so status work
  // does not wait for the steps below.
  permits.clear();
  if (!moved) {
    fail(handle, joined_internal("rename_repo task", moved.error()));
    co_return;
  }
  if (!*moved) {
    fail(handle, std::move(moved->error()));
    co_return;
  }
  // Refers into `moved`, which therefore must stay in place until the end of this coroutine.
  const RenamePlan& plan = (*moved)->plan;

  errors::Result<void> persisted;
  {
    // StateLock covers the write of the new name alone; the block releases it before a rollback
    // begins.
    auto state_guard = co_await shared.state_lock->mutex.lock();
    auto persist_op = app.runtime().blocking(
        [&job, &plan] { return persist_repo_rename(job.state_path, plan, job.link_sessions); });
    auto joined = co_await std::move(persist_op);
    // Folds a failed join into the same result as a failed write, because either one calls for
    // moving the folders back.
    if (joined) persisted = std::move(*joined);
    else persisted = errors::fail(joined_internal("rename_repo persist", joined.error()));
  }
  // The folders have moved but the name is not recorded. If the rollback works, the task reports
  // the error that caused it; if it does not, the rollback's own error is reported, as the folders
  // may then not be where the state file says.
  if (!persisted) {
    auto back_op = app.runtime().blocking([&plan] { return roll_back_repo_rename(plan); });
    auto back = co_await std::move(back_op);
    // Computed from what was released for the move, and reported however the rollback went.
    const std::string unregistered = unregistered_targets_line((*moved)->released);
    if (!unregistered.empty()) {
      line(unregistered);
      logging::warn(kLogTarget, unregistered);
    }
    if (!back) {
      fail(handle, joined_internal("rename_repo rollback", back.error()));
    } else if (!*back) {
      fail(handle, std::move(back->error()));
    } else {
      for (const std::string& w : **back) line(w);
      fail(handle, std::move(persisted.error()));
    }
    co_return;
  }

  // Cached solutions are dropped for the old repository folder and, if the plan has one, the old
  // worktrees folder, since paths below them no longer hold.
  std::vector<fs::path> stale = {plan.old_path};
  if (plan.old_worktrees_dir) stale.push_back(*plan.old_worktrees_dir);
  prune_solutions_below(*shared.cache_lock, stale);

  // The rename is already recorded by now, so a manifest that cannot be rewritten is logged and
  // passed to the outcome but does not fail the task.
  auto manifests_op =
      app.runtime().blocking([&job, &plan] { return rewrite_workflow_manifests(job.workflows, plan); });
  auto manifests = co_await std::move(manifests_op);
  ManifestsRewritten result;
  if (manifests) {
    result = std::move(*manifests);
  } else {
    // When the job could not be joined it is unknown which manifests were written, so all the
    // affected workflows are listed as failed with the same text.
    for (const auto& w : job.workflows) result.failed.push_back({w.slug, manifests.error().text});
  }
  for (const auto& f : result.failed)
    logging::warn(kLogTarget, "workflow " + f.slug + ": manifest not rewritten after the rename: " + f.error);
  nlohmann::json outcome = rename_outcome(plan, result, job.link_sessions);
  handle.finish(tasks::TaskStatus::Completed,
                outcome.is_null() ? nullptr : std::make_shared<const nlohmann::json>(std::move(outcome)), std::nullopt);
}

// Takes the workflow locks, then the repository locks, and only then marks the task running, so it
// shows as queued while it waits. rename_steps borrows the handle, job and locks from this frame,
// which is sound because it is awaited here.
rt::Task<void> rename_body(App& app, tasks::TaskHandle handle, RenameJob job) {
  Shared shared{app.state<WorkflowLocks>(), app.state<RepoLocks>(), app.state<StatusCoordinator>(),
                app.state<StateLock>(), app.state<SolutionCacheLock>()};
  if (!shared.workflow_locks || !shared.repo_locks || !shared.coordinator || !shared.state_lock || !shared.cache_lock) {
    fail(handle, not_registered("rename locks"));
    co_return;
  }
  // held comes before guards so that the mutexes are destroyed after the guards that refer to
  // them.
  std::vector<std::shared_ptr<rt::AsyncMutex>> held;
  std::vector<rt::AsyncMutex::Guard> guards;
  for (const auto& w : job.workflows) {
    held.push_back(shared.workflow_locks->lock_for(w.slug));
    guards.push_back(co_await held.back()->lock());
  }
  for (const fs::path& key : repo_lock_keys(job.old_path, job.new_path)) {
    held.push_back(shared.repo_locks->lock_for(key));
    guards.push_back(co_await held.back()->lock());
  }
  handle.mark_running();
  co_await rename_steps(app, handle, job, shared);
  // Repository locks first, then the workflow locks.
  while (!guards.empty()) guards.pop_back();
}

// Reads the state and plans the rename before a task exists, so an unreadable state file or an
// impossible rename is answered directly as a command error.
rt::Task<Reply> start_rename_repo_task(CommandContext& ctx) {
  const std::string& repo_name = ctx.args.text("repoName");
  const std::string& new_name = ctx.args.text("newName");
  const bool link_sessions = ctx.args.flag("linkSessions");
  auto check_op = ctx.app.runtime().blocking([&repo_name, &new_name]() -> errors::Result<RenameJob> {
    auto path = state::state_path();
    if (!path) return errors::fail(std::move(path.error()));
    auto state = state::read_state_file(*path);
    if (!state) return errors::fail(std::move(state.error()));
    auto plan = repo_rename::plan_rename(*state, repo_name, new_name);
    if (!plan) return errors::fail(std::move(plan.error()));
    // The name and paths come from the plan rather than from the request, and the affected
    // workflows are looked up with the same values.
    return RenameJob{.state_path = *path, .repo_name = plan->old_name, .new_name = new_name,
                     .old_path = plan->old_path, .new_path = plan->new_path,
                     .workflows = affected_workflows(state->root, plan->old_name, plan->old_path)};
  });
  auto checked = co_await std::move(check_op);
  if (!checked) co_return map_command_error(join_error("start_rename_repo_task", checked.error().text));
  if (!*checked) co_return map_command_error(checked->error());
  RenameJob job = std::move(**checked);
  job.link_sessions = link_sessions;
  // Must be built before the next statement, which moves job into the lambda and leaves it empty.
  tasks::kind::RenameRepo kind{.repo_name = job.repo_name, .new_name = job.new_name, .repo_path = job.old_path};
  co_return start_task(ctx, std::move(kind), false, [job = std::move(job)](App& app, tasks::TaskHandle handle) {
    return rename_body(app, std::move(handle), job);
  });
}

}  // namespace

void register_rename_commands(CommandRegistry& r) { r.job("start_rename_repo_task", start_rename_repo_task); }

}  // namespace app::commands
