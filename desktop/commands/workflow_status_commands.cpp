// The reads of one workflow's worktrees: a repository's status through the status gate, the dirty
// summary of the removal dialog and the clean estimate of the clean dialog. None takes a lock.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/workflows/clean.h"
#include "core/workflows/dirty_summary.h"
#include "core/workflows/folders.h"
#include "core/workflows/manifest.h"
#include "core/workflows/repo_status.h"
#include "desktop/commands/on_blocking.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/task_start.h"
#include "desktop/workspace/work_root.h"
#include "desktop/worktrees/status_coordinator.h"

namespace app::commands {
namespace {

// Dumps the ordered value directly, so the keys reach the caller in the order they were inserted.
Reply answer_ordered(const nlohmann::ordered_json& value) { return answer_json(value.dump()); }

// One permit of the gate the worktree status shares, held until the job has ended; identical
// requests are not coalesced.
rt::Task<Reply> get_workflow_repo_status_cmd(CommandContext& ctx) {
  auto coordinator = ctx.app.state<StatusCoordinator>();
  if (!coordinator) co_return map_command_error(not_registered("StatusCoordinator"));
  // Waits here while all permits are taken. An acquire that fails ends the command with an
  // internal error before any blocking work starts.
  auto acquiring = coordinator->gate().acquire();
  auto permit = co_await std::move(acquiring);
  if (!permit)
    co_return map_command_error(errors::Internal{.context = "workflow status gate", .cause = permit.error()});
  // The job borrows both strings by reference. That holds because this coroutine awaits the job
  // before it ends, so do not return between starting the job and joining it.
  const std::string& slug = ctx.args.text("slug");
  const std::string& dir = ctx.args.text("dir");
  auto job = ctx.app.runtime().blocking([&slug, &dir]() -> Reply {
    auto loaded = workflows::load_workflow(workflows_root(), slug);
    if (!loaded) return map_command_error(loaded.error());
    const auto info = workflows::workflow_repo_status(*loaded, dir);
    // No status is a normal outcome, not an error: a `dir` the workflow does not have is answered
    // with null.
    if (!info) return answer_json("null");
    auto value = listing::to_json(*info);
    if (!value) return reject_text("JSON error: " + value.error());
    return answer_ordered(*value);
  });
  auto joined = co_await std::move(job);
  // Released only after the job has finished, so the gate counts work that is really running, and
  // before the join result is checked, so a failed job gives its permit back too.
  permit->release();
  if (!joined) co_return map_command_error(join_error("get_workflow_repo_status", joined.error().text));
  co_return std::move(*joined);
}

// Takes no permit of the status gate. The slug is read and the workflow loaded inside the job,
// which keeps the file access off the calling thread.
rt::Task<Reply> get_workflow_dirty_summary_cmd(CommandContext& ctx) {
  return on_blocking(ctx, "get_workflow_dirty_summary", [&ctx]() -> Reply {
    auto loaded = workflows::load_workflow(workflows_root(), ctx.args.text("slug"));
    if (!loaded) return map_command_error(loaded.error());
    const auto rows = workflows::remove::dirty_summary(loaded->path, loaded->manifest.repos);
    // Counts below the documents folder named in the manifest, so a workflow with another
    // `docs_dir` is counted correctly.
    const std::uint64_t docs = workflows::remove::count_files(loaded->path / loaded->manifest.docs_dir);
    return answer_ordered(workflows::remove::dirty_summary_json(rows, docs));
  });
}

// Only computes the estimate. A workflow that cannot be loaded is answered with the load error,
// before any worktree is looked at.
rt::Task<Reply> estimate_workflow_clean_cmd(CommandContext& ctx) {
  return on_blocking(ctx, "estimate_workflow_clean", [&ctx]() -> Reply {
    auto loaded = workflows::load_workflow(workflows_root(), ctx.args.text("slug"));
    if (!loaded) return map_command_error(loaded.error());
    return answer_ordered(workflows::clean::to_json(workflows::clean::estimate_workflow_clean(loaded->path, loaded->manifest)));
  });
}

}  // namespace

// The strings are the names callers use to reach the commands, so changing one breaks its callers.
void register_workflow_status_commands(CommandRegistry& r) {
  r.job("get_workflow_repo_status_cmd", get_workflow_repo_status_cmd);
  r.job("get_workflow_dirty_summary_cmd", get_workflow_dirty_summary_cmd);
  r.job("estimate_workflow_clean_cmd", estimate_workflow_clean_cmd);
}

}  // namespace app::commands
