// The event sink of a running application: task records go out as the application-wide events
// "task-event" and "task-update"; reconcile requests go to the agent policy feature.
#pragma once

#include <memory>

#include "desktop/tasks/task_manager.h"

namespace app {
class App;
}

namespace tasks {

// Payloads that cannot be written as JSON are dropped without a report.
void emit_task_event(app::App& app, const TaskEvent& event);
void emit_task_update(app::App& app, const TaskInfo& snapshot);

std::shared_ptr<EventSink> make_app_event_sink(app::App& app);

}  // namespace tasks
