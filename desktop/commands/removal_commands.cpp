// The base pre-flight before a worktree is created, the removal and the move of a worktree as tasks,
// and the question whether a folder is a Tralvex sync target.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/engine/branch_action.h"
#include "core/logging.h"
#include "core/paths/lexical.h"
#include "core/state/storage.h"
#include "core/tralvex/release.h"
#include "core/worktrees/move.h"
#include "core/worktrees/preflight.h"
#include "core/worktrees/remove.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"
#include "desktop/host/logging.h"
#include "desktop/host/task_start.h"
#include "desktop/tasks/finish.h"
#include "desktop/workspace/work_root.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;

// Runs the pre-flight on the blocking pool and unwraps two layers: first whether the job could be
// joined, then whether the pre-flight itself succeeded. The references taken below point into ctx,
// which has to outlive the await.
rt::Task<Reply> preflight_worktree_base(CommandContext& ctx) {
  // Blocking jobs capture only references to the frame: g++ 12 corrupts owning captures there.
  const fs::path& repo = ctx.args.path("repoPath");
  const auto& action = ctx.args.value<engine::BranchAction>("branchAction");
  const bool fetch_first = ctx.args.flag("fetchFirst");
  auto joined = co_await ctx.app.runtime().blocking(
      [&repo, &action, fetch_first] { return worktrees::preflight_worktree_base(repo, action, fetch_first); });
  if (!joined) co_return map_command_error(join_error("preflight_worktree_base", joined.error().text));
  if (!*joined) co_return map_command_error(joined->error());
  // A failed pack-refs does not stop the pre-flight: it is logged and the result is still
  // answered.
  if (const auto& pack_error = (*joined)->pack_error)
    logging::warn(kLogTarget, "pack-refs of refs/remotes failed in the pre-flight", {{"error", *pack_error}});
  co_return answer_json(worktrees::preflight_to_json(**joined).dump());
}

// Drops the worktree's appearance entry of the repository; nothing is written when the repository
// or the entry is missing.
errors::Result<void> persist_after_remove(const fs::path& state_file, const std::string& repo_name,
                                          const std::string& alias) {
  // The callback's bool tells update_state_file whether the state changed. The && tests the
  // pointer first, so an unknown repository gives false without being dereferenced.
  auto written = state::update_state_file(state_file, [&](state::AppState& state) -> errors::Result<bool> {
    state::RepoEntry* repo = state::find_repo(state, repo_name);
    return repo && repo->worktree_appearance.erase(alias);
  });
  if (!written) return errors::fail(std::move(written.error()));
  return {};
}

// What the removal task needs after the command has returned. alias is the last component of
// request.dest and serves as the key of the appearance entry.
struct RemoveArgs {
  std::string repo_name;
  std::string alias;
  worktrees::RemoveRequest request;
};

// Waits for the repository lock, removes the worktree, drops its appearance entry and then
// finishes the task. Each early return finishes the task as Failed first, since nothing after the
// return would do so.
rt::Task<void> remove_worktree_body(App& app, tasks::TaskHandle handle, RemoveArgs args) {
  auto locks = app.state<RepoLocks>();
  if (!locks) {
    handle.finish(tasks::TaskStatus::Failed, nullptr, not_registered("RepoLocks"));
    co_return;
  }
  // repo_lock is declared before guard so that the mutex outlives the guard on it. The task is
  // marked running after the lock is obtained, so it stays queued while another operation holds
  // the repository.
  auto repo_lock = locks->lock_for(args.request.repo);
  auto guard = co_await repo_lock->lock();
  handle.mark_running();
  // Read once the lock is held, so a wait in the queue does not leave the task with an older
  // configuration.
  args.request.tralvex = tralvex_release::load_tralvex_config();

  worktrees::RemoveRequest& request = args.request;
  // The job captures a plain pointer and a reference; both point into this coroutine's frame,
  // which stays alive while the job is awaited.
  const tasks::TaskHandle* events = &handle;
  auto joined = co_await app.runtime().blocking([&request, events] {
    // An empty work root means none is chosen, and the request's field is then left as it was.
    if (fs::path root = work_root(); !root.empty()) request.work_root = std::move(root);
    return worktrees::remove_worktree(request, [events](const worktrees::StepEvent& e) {
      events->push_event(worktrees::to_value(e));
    });
  });
  if (!joined) {
    handle.finish(tasks::TaskStatus::Failed, nullptr,
                  errors::Internal{.context = "remove_worktree task", .cause = joined.error().text});
    co_return;
  }
  if (!*joined) {
    handle.finish(tasks::TaskStatus::Failed, nullptr, std::move(joined->error()));
    co_return;
  }
  // From here the worktree is gone. A value in branch_error means that deleting the branch failed,
  // which is reported in the outcome and does not fail the task.
  const std::optional<std::string> branch_error = std::move(**joined);

  // The folder cannot be brought back at this point, so a problem with the state file is logged as
  // a warning and the task still completes.
  if (auto state_file = state::state_path(); !state_file) {
    logging::warn(kLogTarget, "persist after remove: " + errors::fmt_core_error(state_file.error()));
  } else if (auto state_lock = app.state<StateLock>(); !state_lock) {
    logging::warn(kLogTarget, "persist after remove: StateLock not registered");
  } else {
    // Serializes the read and write of the state file with other holders of StateLock. It is taken
    // while the repository lock is still held, and released at the end of this block, before the
    // task finishes.
    auto state_guard = co_await state_lock->mutex.lock();
    const fs::path& file = *state_file;
    const RemoveArgs& a = args;
    auto persisted = co_await app.runtime().blocking([&file, &a] { return persist_after_remove(file, a.repo_name, a.alias); });
    if (!persisted)
      logging::warn(kLogTarget, "persist after remove join failed: " + persisted.error().text);
    else if (!*persisted)
      logging::warn(kLogTarget, "persist after remove failed: " + errors::fmt_core_error(persisted->error()));
  }

  // branch_delete_error is present in the outcome either way: the error text, or null when there
  // was nothing to report.
  nlohmann::json outcome = {{"branch_delete_error", branch_error ? nlohmann::json(*branch_error) : nlohmann::json()}};
  handle.finish(tasks::TaskStatus::Completed, std::make_shared<const nlohmann::json>(std::move(outcome)), std::nullopt);
}

rt::Task<Reply> start_remove_worktree_task(CommandContext& ctx) {
  RemoveArgs a;
  a.repo_name = ctx.args.text("repoName");
  a.request.repo = ctx.args.path("repoPath");
  a.request.dest = ctx.args.path("dest");
  a.request.force = ctx.args.flag("force");
  // A null deleteBranch leaves request.branch unset, so no branch deletion is requested.
  if (const std::string* branch = ctx.args.opt_text("deleteBranch")) a.request.branch = *branch;
  // The alias comes from the folder and not from the caller: a dest of "/w/wt/feat/" gives "feat",
  // with or without the trailing slash.
  a.alias = paths::file_name_text(a.request.dest);
  tasks::kind::RemoveWorktree kind{.repo_name = a.repo_name,
                                   .repo_path = a.request.repo,
                                   .alias = a.alias,
                                   .worktree_path = a.request.dest,
                                   .delete_branch = a.request.branch};
  // The lambda owns a copy of the arguments and hands another to the body by value, so the
  // coroutine depends neither on this frame nor on the lambda.
  co_return start_task(ctx, std::move(kind), false, [a](App& app, tasks::TaskHandle handle) {
    return remove_worktree_body(app, std::move(handle), a);
  });
}

struct MoveArgs {
  fs::path repo, old_dest, new_dest;
};

// Same locking order as the removal: the repository lock is awaited first, then the task is marked
// running and the move runs on the blocking pool.
rt::Task<void> move_worktree_body(App& app, tasks::TaskHandle handle, MoveArgs args) {
  auto locks = app.state<RepoLocks>();
  if (!locks) {
    handle.finish(tasks::TaskStatus::Failed, nullptr, not_registered("RepoLocks"));
    co_return;
  }
  auto repo_lock = locks->lock_for(args.repo);
  auto guard = co_await repo_lock->lock();
  handle.mark_running();
  const auto tralvex = tralvex_release::load_tralvex_config();
  const MoveArgs& a = args;
  const auto& config = tralvex;
  auto joined = co_await app.runtime().blocking(
      [&a, &config] { return worktrees::git_worktree_move(a.repo, a.old_dest, a.new_dest, config); });
  // Hands over both layers of the result, so a job that could not be joined and a move that failed
  // both end the task here.
  tasks::finish_from_result(handle, joined, "move_worktree task");
}

rt::Task<Reply> start_move_worktree_task(CommandContext& ctx) {
  MoveArgs a{ctx.args.path("repoPath"), ctx.args.path("oldDest"), ctx.args.path("newDest")};
  // Checked before start_task, so a refused move is answered as a command error and leaves no task
  // behind.
  if (auto ok = worktrees::validate_worktree_move(a.old_dest, a.new_dest); !ok) co_return map_command_error(ok.error());
  tasks::kind::MoveWorktree kind{.repo_name = ctx.args.text("repoName"),
                                 .alias = paths::file_name_text(a.old_dest),
                                 .old_dest = a.old_dest,
                                 .dest = a.new_dest};
  co_return start_task(ctx, std::move(kind), false, [a](App& app, tasks::TaskHandle handle) {
    return move_worktree_body(app, std::move(handle), a);
  });
}

// Answers a plain yes or no: a failed job, a missing configuration and a check result other than
// Target are all false, never an error.
rt::Task<Reply> is_tralvex_target_cmd(CommandContext& ctx) {
  const fs::path& worktree = ctx.args.path("worktreePath");
  auto joined = co_await ctx.app.runtime().blocking([&worktree] {
    auto config = tralvex_release::load_tralvex_config();
    return config && tralvex_release::is_sync_target(config->config_dir, worktree) ==
                         tralvex_release::SyncTargetCheck::Target;
  });
  co_return answer_bool(joined && *joined);
}

}  // namespace

void register_removal_commands(CommandRegistry& r) {
  r.job("preflight_worktree_base", preflight_worktree_base);
  r.job("start_remove_worktree_task", start_remove_worktree_task);
  r.job("start_move_worktree_task", start_move_worktree_task);
  r.job("is_tralvex_target_cmd", is_tralvex_target_cmd);
}

}  // namespace app::commands
