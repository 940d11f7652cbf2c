// The worktree tasks that change a working tree holding uncommitted work (branch update, sync from
// base), the two resolutions of a conflicted stash restore, the worktree repair and the clearing of
// a stale index lock.
#include <any>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/paths/lexical.h"
#include "core/worktrees/repair.h"
#include "core/worktrees/stash_resolve.h"
#include "core/worktrees/step_events.h"
#include "core/worktrees/sync.h"
#include "core/worktrees/update.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/args.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"
#include "desktop/host/task_start.h"
#include "desktop/tasks/finish.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;
namespace js = json_strict;
using nlohmann::json;

// The repository's lock, or null (the task then fails) when RepoLocks is not registered.
std::shared_ptr<rt::AsyncMutex> repo_lock(App& app, const fs::path& repo) {
  // Callers must test the returned pointer before locking it: an unregistered RepoLocks comes back
  // as a null mutex, not as an error of its own.
  auto locks = app.state<RepoLocks>();
  return locks ? locks->lock_for(repo) : nullptr;
}

// A step task ends completed with its outcome when the job answered success, else failed.
void finish_steps(tasks::TaskHandle& handle, const rt::Joined<errors::Result<void>>& joined,
                  const worktrees::StepReporter& reporter, std::string_view label) {
  // The order of the two tests matters, since the second one dereferences joined. A job that never
  // came back and a job that answered an error both go this way, and whatever outcome the reporter
  // holds is then dropped.
  if (!joined || !*joined) return tasks::finish_from_result(handle, joined, label);
  // A job may succeed without leaving an outcome; the task then completes with a null one.
  auto outcome = reporter.outcome();
  tasks::JsonPtr kept = outcome ? std::make_shared<const nlohmann::json>(std::move(*outcome)) : nullptr;
  // Completed means only that the job answered success. An update whose stash restore ran into a
  // conflict also ends here, with the conflict described in the outcome.
  handle.finish(tasks::TaskStatus::Completed, std::move(kept), std::nullopt);
}

// The body of a step task: under the repository's lock, the blocking job reports through the
// task's events and leaves the outcome.
template <class Request, errors::Result<void> (*Run)(const Request&, worktrees::StepReporter&)>
rt::Task<void> step_task_body(App& app, tasks::TaskHandle handle, Request request, fs::path repo_path,
                              std::string_view label) {
  // The handle, request and path are parameters by value, so they live in the coroutine frame for
  // the whole task. The label is only a view, so callers pass a string literal. This pointer is
  // declared before the guard and so keeps the mutex alive until the guard is released.
  auto lock = repo_lock(app, repo_path);
  if (!lock) co_return handle.finish(tasks::TaskStatus::Failed, nullptr, not_registered("RepoLocks"));
  auto guard = co_await lock->lock();
  // Marked only once the lock is held, so a task still queued behind another one of the same
  // repository doesn't show as running.
  handle.mark_running();
  // The reporter and the job work through plain pointers into this frame. They stay valid because
  // the frame is suspended, not destroyed, while the blocking job is awaited.
  const tasks::TaskHandle* events = &handle;
  worktrees::StepReporter reporter([events](const worktrees::StepEvent& e) { events->push_event(worktrees::to_value(e)); });
  worktrees::StepReporter* steps = &reporter;
  // The answer has two layers: the outer one tells whether the job came back at all, the inner one
  // is what Run returned.
  auto joined = co_await app.runtime().blocking([&request, steps] { return Run(request, *steps); });
  finish_steps(handle, joined, reporter, label);
}

// Works without a StepReporter: the body pushes the opening and closing events itself, and the
// task ends with no outcome. With a fresh index.lock in the way, for example, the events are
// started and failed, and the task's error has the code git_lock_busy.
rt::Task<void> repair_worktree_body(App& app, tasks::TaskHandle handle, fs::path repo_path, fs::path worktree) {
  auto lock = repo_lock(app, repo_path);
  if (!lock) co_return handle.finish(tasks::TaskStatus::Failed, nullptr, not_registered("RepoLocks"));
  auto guard = co_await lock->lock();
  handle.mark_running();
  handle.push_event({{"type", "started"}});
  auto joined =
      co_await app.runtime().blocking([&repo_path, &worktree] { return worktrees::repair_worktree(repo_path, worktree); });
  // The closing event goes out before the task is finished. When the job itself didn't come back
  // no closing event is pushed, so the task's status is the reliable sign of its end.
  if (joined) {
    if (*joined) handle.push_event({{"type", "completed"}});
    else handle.push_event(json{{"type", "failed"}, {"error", worktrees::error_text(joined->error())}});
  }
  tasks::finish_from_result(handle, joined, "repair_worktree task");
}

rt::Task<Reply> start_update_branch_task(CommandContext& ctx) {
  const auto& plan = ctx.args.value<worktrees::UpdateBranchPlan>("plan");
  const fs::path& repo_path = ctx.args.path("repoPath");
  // The task record is filled from the plan, with the last component of the worktree path as its
  // alias: a worktree at some/dir/clone is listed as "clone".
  co_return start_task(ctx,
                       tasks::kind::UpdateBranch{.repo_name = plan.repo_name,
                                                 .repo_path = repo_path,
                                                 .alias = paths::file_name_text(plan.worktree_path),
                                                 .branch = plan.branch,
                                                 .worktree_path = plan.worktree_path},
                       false, [plan, repo_path](App& app, tasks::TaskHandle handle) {
                         // This lambda is not a coroutine itself. It hands copies of its captures
                         // to step_task_body, whose frame then owns them, so neither the closure
                         // nor ctx has to outlive the call.
                         return step_task_body<worktrees::UpdateBranchPlan, worktrees::run_update_branch>(
                             app, std::move(handle), plan, repo_path, "update_branch task");
                       });
}

rt::Task<Reply> start_sync_from_base_task(CommandContext& ctx) {
  const fs::path& repo_path = ctx.args.path("repoPath");
  // The request is built once, and both the task record below and the job read from it, so what is
  // shown and what is run can't differ.
  worktrees::SyncRequest request{.worktree_path = ctx.args.path("worktreePath"),
                                 .base_branch = ctx.args.text("baseBranch"),
                                 .remote = ctx.args.text("remote")};
  co_return start_task(ctx,
                       tasks::kind::SyncFromBase{.repo_name = ctx.args.text("repoName"),
                                                 .repo_path = repo_path,
                                                 .alias = paths::file_name_text(request.worktree_path),
                                                 .worktree_path = request.worktree_path,
                                                 .base_branch = request.base_branch,
                                                 .remote = request.remote},
                       false, [request, repo_path](App& app, tasks::TaskHandle handle) {
                         // The job function is a template argument, so the pairing of request type
                         // and Run is checked at compile time.
                         return step_task_body<worktrees::SyncRequest, worktrees::run_sync_from_base>(
                             app, std::move(handle), request, repo_path, "sync_from_base task");
                       });
}

rt::Task<Reply> start_repair_worktree_task(CommandContext& ctx) {
  const fs::path& repo_path = ctx.args.path("repoPath");
  const fs::path& worktree = ctx.args.path("worktreePath");
  co_return start_task(ctx,
                       tasks::kind::RepairWorktree{.repo_name = ctx.args.text("repoName"),
                                                   .repo_path = repo_path,
                                                   .alias = paths::file_name_text(worktree),
                                                   .worktree_path = worktree},
                       false, [repo_path, worktree](App& app, tasks::TaskHandle handle) {
                         // The paths are passed by value into the body's frame, which the blocking
                         // job then refers to.
                         return repair_worktree_body(app, std::move(handle), repo_path, worktree);
                       });
}

// The plain commands hold the repository's lock while their blocking job runs; the policy
// reconcile that follows them is asked for by the dispatch.
rt::Task<Reply> resolve_stash_pop_conflict(CommandContext& ctx) {
  // Blocking jobs capture only references to the frame: g++ 12 corrupts owning captures there.
  const fs::path& worktree = ctx.args.path("worktreePath");
  // keep and preUpdateSha are read as required arguments; the two below are optional and leave
  // their fields at the default when absent. Keeping works without them, whereas keep = false
  // without a stashSha is answered with check_failed.
  worktrees::StashPopConflict conflict{.keep = ctx.args.flag("keep"), .pre_update_sha = ctx.args.text("preUpdateSha")};
  if (const std::string* s = ctx.args.opt_text("stashSha")) conflict.stash_sha = *s;
  if (const std::string* s = ctx.args.opt_text("postUpdateSha")) conflict.post_update_sha = *s;
  // The lock belongs to the repository in repoPath, while the job works in worktreePath; the two
  // may be different folders.
  auto lock = repo_lock(ctx.app, ctx.args.path("repoPath"));
  if (!lock) co_return map_command_error(not_registered("RepoLocks"));
  auto guard = co_await lock->lock();
  auto joined = co_await ctx.app.runtime().blocking(
      [&worktree, &conflict] { return worktrees::resolve_stash_pop_conflict(worktree, conflict); });
  // A job that didn't come back is reported under the command's name; otherwise the job's own
  // result, success or error, becomes the reply.
  if (!joined) co_return map_command_error(join_error("resolve_stash_pop_conflict", joined.error().text));
  co_return map_command_error(*joined);
}

rt::Task<Reply> resolve_sync_stash_conflict(CommandContext& ctx) {
  const fs::path& worktree = ctx.args.path("worktreePath");
  // Read through the SyncResolution reader, which register_variant_readers adds. An unknown word
  // such as "bogus" fails the command and leaves the stash listed.
  const auto& resolution = ctx.args.value<args::SyncResolution>("resolution");
  const auto& conflict = ctx.args.value<worktrees::SyncConflictContext>("ctx");
  auto lock = repo_lock(ctx.app, ctx.args.path("repoPath"));
  if (!lock) co_return map_command_error(not_registered("RepoLocks"));
  auto guard = co_await lock->lock();
  // The references point into ctx.args, which must stay in place until the awaited job has ended.
  auto joined = co_await ctx.app.runtime().blocking([&worktree, &resolution, &conflict] {
    return worktrees::resolve_sync_stash_conflict(worktree, resolution, conflict);
  });
  if (!joined) co_return map_command_error(join_error("resolve_sync_stash_conflict", joined.error().text));
  co_return map_command_error(*joined);
}

// The age of the lock file is judged by clear_stale_git_lock, not here: a file just written is
// answered with git_lock_busy, one last written 700 seconds ago is removed. Holding the
// repository's lock keeps this apart from the other commands here that run under it.
rt::Task<Reply> clear_stale_git_lock_cmd(CommandContext& ctx) {
  const fs::path& repo = ctx.args.path("repoPath");
  const std::string& lock_path = ctx.args.text("lockPath");
  auto lock = repo_lock(ctx.app, repo);
  if (!lock) co_return map_command_error(not_registered("RepoLocks"));
  auto guard = co_await lock->lock();
  auto joined =
      co_await ctx.app.runtime().blocking([&repo, &lock_path] { return worktrees::clear_stale_git_lock(repo, lock_path); });
  if (!joined) co_return map_command_error(join_error("clear_stale_git_lock", joined.error().text));
  co_return map_command_error(*joined);
}

}  // namespace

void register_update_commands(CommandRegistry& r) {
  // The type a reader produces must be the one that handlers name in ctx.args.value, here
  // UpdateBranchPlan for "plan" and SyncConflictContext for "ctx".
  r.value_reader("UpdateBranchPlan", as_any<worktrees::UpdateBranchPlan, worktrees::read_update_branch_plan>);
  r.value_reader("SyncConflictContext", as_any<worktrees::SyncConflictContext, worktrees::read_sync_conflict_context>);
  // These strings are the names callers send, so changing one breaks them even though the code
  // still compiles.
  r.job("start_update_branch_task", start_update_branch_task);
  r.job("resolve_stash_pop_conflict", resolve_stash_pop_conflict);
  r.job("start_sync_from_base_task", start_sync_from_base_task);
  r.job("resolve_sync_stash_conflict", resolve_sync_stash_conflict);
  r.job("start_repair_worktree_task", start_repair_worktree_task);
  r.job("clear_stale_git_lock_cmd", clear_stale_git_lock_cmd);
}

}  // namespace app::commands
