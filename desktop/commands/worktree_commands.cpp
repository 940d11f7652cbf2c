// The worktree creation command and its task, and the read of a branch's recorded base.
#include <any>
#include <array>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/engine/git_ops.h"
#include "core/json/write.h"
#include "core/repos/rename/folder_name.h"
#include "core/state/app_state.h"
#include "core/text/utf8.h"
#include "core/worktrees/create.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/args.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"
#include "desktop/host/logging.h"
#include "desktop/host/task_start.h"
#include "desktop/worktrees/branch_base.h"
#include "desktop/worktrees/worktree_record.h"

namespace app::commands {
namespace {

namespace js = json_strict;
using worktrees::ApplyPlan;
using state::WorktreeAppearance;

js::Decoded<std::optional<std::string>> read_opt_text(const js::Node& n) {
  return js::read_optional<std::string>(n, js::read_string);
}

// An object {title, color, pr_url} or an array of the three values; each may be null or absent.
js::Decoded<WorktreeAppearance> read_worktree_appearance(const js::Node& node) {
  WorktreeAppearance a;
  // Each setter keeps a reference to its member of a, so a must outlive the fields array and must
  // not be moved before read_record has run.
  auto opt_field = [](std::string_view key, std::optional<std::string>& out) {
    return js::Field{key, false, [&out](const js::Node& n) -> js::Decoded<void> {
                       auto v = read_opt_text(n);
                       if (!v) return std::unexpected(std::move(v.error()));
                       out = std::move(*v);
                       return {};
                     }};
  };
  const js::Field fields[] = {opt_field("title", a.title), opt_field("color", a.color), opt_field("pr_url", a.pr_url)};
  if (auto r = js::read_record(node, "struct WorktreeAppearance", fields, {.allow_array_form = true}); !r)
    return std::unexpected(std::move(r.error()));
  return a;
}

// Ends the task with an error and no outcome. The body must return right after it, since the task
// is then finished.
void fail_task(tasks::TaskHandle& handle, errors::CoreError error) {
  handle.finish(tasks::TaskStatus::Failed, nullptr, std::move(error));
}

// Held for the whole body: the repository's lock, taken before the task is marked running and let
// go after it has finished.
rt::Task<void> create_worktree_body(App& app, tasks::TaskHandle handle, ApplyPlan plan,
                                    std::optional<WorktreeAppearance> appearance) {
  // Checked before anything else is touched: without the lock table the task fails while still
  // queued, with nothing created on disk.
  auto locks = app.state<RepoLocks>();
  if (!locks) {
    fail_task(handle, not_registered("RepoLocks"));
    co_return;
  }
  auto repo_lock = locks->lock_for(plan.repo_path);
  // Waiting here suspends the coroutine, and the task stays queued until the lock is free. guard
  // is declared after repo_lock and so is destroyed first, which releases the lock while the lock
  // object still exists.
  auto guard = co_await repo_lock->lock();
  handle.mark_running();

  // The handle stays in this frame and the job is awaited below, so the pointer is valid for each
  // event the creation reports.
  const tasks::TaskHandle* events = &handle;
  auto joined = co_await app.runtime().blocking([&plan, events] {
    return worktrees::create_worktree(
        plan, [events](const worktrees::StepEvent& e) { events->push_event(worktrees::to_value(e)); });
  });
  // The outer check covers a job that could not be joined and is reported as an internal error.
  // The check after it covers a creation that ran and failed, whose own error is passed on
  // unchanged.
  if (!joined) {
    fail_task(handle, errors::Internal{.context = "create_worktree task", .cause = joined.error().text});
    co_return;
  }
  if (!*joined) {
    fail_task(handle, std::move(joined->error()));
    co_return;
  }
  const worktrees::ApplyOutcome created = std::move(**joined);

  // Only a branch made by this task gets a recorded base; a worktree on an existing branch leaves
  // that branch's record as it was. The worktree already exists at this point, so a job that
  // cannot be joined is logged and does not fail the task.
  if (plan.branch_action.creates()) {
    const auto& action = plan.branch_action;
    auto recorded = co_await app.runtime().blocking(
        [&] { record_branch_base_logged(plan.repo_path, action.branch, action.base); });
    if (!recorded)
      logging::warn(kLogTarget, "recording base of '" + action.branch + "' failed: " + recorded.error().text);
  }

  // Awaited before finish, so a client that sees the task completed can already read what this
  // step wrote.
  co_await persist_after_create(app, plan.repo_name, created.dest, std::move(appearance));

  tasks::JsonPtr outcome;
  // The JSON library throws when it writes a string that is not UTF-8, so such a destination
  // completes with no outcome object instead of a broken one.
  if (text::valid_utf8(created.dest.native())) {
    nlohmann::json value = {
        {"outcome", "completed"}, {"dest", created.dest.native()}, {"applied_steps", created.applied_steps}};
    outcome = std::make_shared<const nlohmann::json>(std::move(value));
  }
  handle.finish(tasks::TaskStatus::Completed, std::move(outcome), std::nullopt);
}

rt::Task<Reply> start_create_worktree_task(CommandContext& ctx) {
  const ApplyPlan& plan = ctx.args.value<ApplyPlan>("plan");
  std::optional<WorktreeAppearance> appearance;
  // An absent argument leaves the optional empty. One that was given is copied, because the task
  // outlives the arguments.
  if (const auto* given = ctx.args.opt_value<WorktreeAppearance>("appearance")) appearance = *given;
  // Checked before start_task, so an alias such as ".." is refused as a command error and uses up
  // no task id.
  if (auto ok = repo_rename::validate_folder_name(plan.worktree_alias); !ok) co_return map_command_error(ok.error());
  // The false makes the task one that cannot be cancelled. The lambda passes copies of plan and
  // appearance as by-value parameters, so the coroutine keeps them in its own frame and does not
  // depend on the lambda.
  co_return start_task(ctx, tasks::kind::CreateWorktree{.repo_name = plan.repo_name, .alias = plan.worktree_alias},
                       false, [plan, appearance](App& app, tasks::TaskHandle handle) {
                         return create_worktree_body(app, std::move(handle), plan, appearance);
                       });
}

rt::Task<Reply> get_worktree_recorded_base(CommandContext& ctx) {
  // Blocking jobs capture only references to the frame: g++ 12 corrupts owning captures there.
  const std::filesystem::path& path = ctx.args.path("worktreePath");
  const std::string& branch = ctx.args.text("branch");
  auto joined =
      co_await ctx.app.runtime().blocking([&path, &branch] { return engine::git_ops::read_branch_base(path, branch); });
  if (!joined) co_return map_command_error(join_error("get_worktree_recorded_base", joined.error().text));
  // A failed read becomes a command error. A successful one answers the text when a base is
  // recorded and null when none is, so a branch without a base is a normal answer.
  co_return map_command_error(*joined, [](const std::optional<std::string>& base) {
    return base ? answer_text(*base) : answer_null();
  });
}

}  // namespace

void register_worktree_commands(CommandRegistry& r) {
  // Both readers produce the exact types that start_create_worktree_task asks for, ApplyPlan and
  // WorktreeAppearance.
  r.value_reader("ApplyPlan", as_any<ApplyPlan, worktrees::read_apply_plan>);
  r.value_reader("WorktreeAppearance", as_any<WorktreeAppearance, read_worktree_appearance>);
  r.job("start_create_worktree_task", start_create_worktree_task);
  r.job("get_worktree_recorded_base", get_worktree_recorded_base);
}

}  // namespace app::commands
