/*
 * Answers a start command at once while its work runs on as a separate job. The task is created
 * first, its snapshot is turned into the reply text, and then the body is spawned with the task's
 * handle.
 */
#include "desktop/host/task_start.h"

#include "desktop/host/app.h"
#include "desktop/tasks/task_json.h"

namespace app {
namespace {

// Taking the body as a parameter keeps the function object in this coroutine's frame, so a
// lambda's captures last as long as the coroutine it returned.
rt::Task<void> run_task(App& app, TaskBody body, tasks::TaskHandle handle) {
  co_await body(app, std::move(handle));
}

}  // namespace

std::shared_ptr<tasks::TaskManager> task_manager(App& app) { return app.state<tasks::TaskManager>(); }

std::size_t active_task_count(App& app) {
  auto tm = task_manager(app);
  return tm ? tm->active_count() : 0;
}

errors::CoreError not_registered(std::string_view object) {
  return errors::Internal{.context = std::string(object), .cause = "shared object not registered"};
}

Reply start_task(CommandContext& ctx, tasks::TaskKind kind, bool cancellable, TaskBody body) {
  auto tm = task_manager(ctx.app);
  if (!tm) return map_command_error(not_registered("TaskManager"));
  tasks::TaskHandle handle = tm->create_task(std::move(kind), cancellable);
  // The snapshot comes before the spawn, so progress made by the body cannot show in the reply,
  // and before the handle is moved away, since its id is needed here.
  auto snap = tm->snapshot(handle.id());
  std::string text;
  auto written = snap ? tasks::write_task_info(text, *snap) : std::expected<void, std::string>{};
  ctx.app.runtime().spawn(run_task(ctx.app, std::move(body), std::move(handle)));
  if (!snap) return answer_null();
  return answer_written(std::move(text), written);
}

}  // namespace app
