// The common road of every start command: create the task, run its body as its own job, answer the
// new task's snapshot at once.
#pragma once

#include <functional>
#include <memory>

#include "desktop/host/dispatch.h"
#include "desktop/tasks/task_manager.h"

namespace app {

// The body owns the handle and ends the task through it (tasks::finish_from_result).
using TaskBody = std::function<rt::Task<void>(App& app, tasks::TaskHandle handle)>;

// Answers the TaskInfo of the new task, or `internal` when no TaskManager is registered.
Reply start_task(CommandContext& ctx, tasks::TaskKind kind, bool cancellable, TaskBody body);

// The registered TaskManager, or null.
std::shared_ptr<tasks::TaskManager> task_manager(App& app);
// The number of queued or running tasks (0 without a TaskManager).
std::size_t active_task_count(App& app);

// `internal` for a shared object that was not registered.
errors::CoreError not_registered(std::string_view object);

}  // namespace app
