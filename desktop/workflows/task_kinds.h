// What a workflow task tells the window about itself: the kind each start_workflow_* command
// registers, from the arguments as the command read them.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/host/args.h"
#include "desktop/tasks/task_manager.h"

namespace app::workflow_tasks {

// The kind of the task `command` starts; none for a command that starts no workflow task. The
// arguments must be those the command table lists for it.
std::optional<tasks::kind::Workflow> workflow_task_kind(std::string_view command, const Args& args);

// Only the clean can be cancelled.
inline bool is_cancellable(tasks::WorkflowTaskOp op) { return op == tasks::WorkflowTaskOp::Clean; }

}  // namespace app::workflow_tasks
