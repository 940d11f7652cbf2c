// The commands that look at and steer background tasks.
#include "desktop/commands/register_all.h"

#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/task_start.h"
#include "desktop/tasks/task_json.h"

namespace app::commands {
namespace {

using Written = std::expected<void, std::string>;

// The list is written into text first, and the outcome of that writing decides with it what is
// answered.
rt::Task<Reply> list_tasks(CommandContext& ctx) {
  auto tm = task_manager(ctx.app);
  if (!tm) co_return map_command_error(not_registered("TaskManager"));
  std::string text;
  auto written = tasks::write_task_list(text, tm->list());
  co_return answer_written(std::move(text), written);
}

// An id without a snapshot answers null and not an error, so callers must expect null for a
// forgotten task.
rt::Task<Reply> get_task(CommandContext& ctx) {
  auto tm = task_manager(ctx.app);
  if (!tm) co_return map_command_error(not_registered("TaskManager"));
  auto snap = tm->snapshot(ctx.args.u64("taskId"));
  if (!snap) co_return answer_null();
  std::string text;
  auto written = tasks::write_task_info(text, *snap);
  co_return answer_written(std::move(text), written);
}

// afterSeq is a cursor: the page holds events with a higher number. After 2498 of 2500, a caller
// gets 2499 and 2500.
rt::Task<Reply> get_task_events(CommandContext& ctx) {
  auto tm = task_manager(ctx.app);
  if (!tm) co_return map_command_error(not_registered("TaskManager"));
  std::string text;
  auto written = tasks::write_event_page(text, tm->events_after(ctx.args.u64("taskId"), ctx.args.u64("afterSeq")));
  co_return answer_written(std::move(text), written);
}

// The outcome of remove is not reported: the answer is null whether or not a task was removed.
rt::Task<Reply> dismiss_task(CommandContext& ctx) {
  auto tm = task_manager(ctx.app);
  if (!tm) co_return map_command_error(not_registered("TaskManager"));
  tm->remove(ctx.args.u64("taskId"));
  co_return answer_null();
}

rt::Task<Reply> cancel_task(CommandContext& ctx) {
  auto tm = task_manager(ctx.app);
  if (!tm) co_return map_command_error(not_registered("TaskManager"));
  // The child recorded when the task was flagged, with its descendants; nothing once it is reaped.
  auto target = tm->request_cancel(ctx.args.u64("taskId"));
  // A task without a recorded child has no cell, and then flagging it is all that happens.
  if (target.cell) target.cell->kill_tree_if(target.pid);
  co_return answer_null();
}

// Kills without request_cancel, so the tasks are not flagged; each task body sees only that its
// child ended. The cell is used without a null check, so active_children must list only targets
// that have one.
rt::Task<Reply> kill_active_task_processes(CommandContext& ctx) {
  auto tm = task_manager(ctx.app);
  if (!tm) co_return map_command_error(not_registered("TaskManager"));
  for (const auto& target : tm->active_children()) target.cell->kill_tree_if(target.pid);
  co_return answer_null();
}

rt::Task<Reply> exit_app(CommandContext& ctx) {
  ctx.app.request_exit();
  co_return answer_null();
}

}  // namespace

// These strings are the names callers send, so renaming one breaks its callers even though the
// code still compiles.
void register_task_commands(CommandRegistry& r) {
  r.job("list_tasks", list_tasks);
  r.job("get_task", get_task);
  r.job("get_task_events", get_task_events);
  r.job("dismiss_task", dismiss_task);
  r.job("cancel_task", cancel_task);
  r.job("kill_active_task_processes", kill_active_task_processes);
  r.job("exit_app", exit_app);
}

}  // namespace app::commands
