// Maps the joined result of a task body's blocking work to the task's one end.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/errors.h"
#include "desktop/host/runtime.h"
#include "desktop/tasks/task_manager.h"

namespace tasks {

// A value ends the task completed (a JSON null leaves it without outcome); `user_aborted` ends it
// cancelled; another error ends it failed; a join failure ends it failed with `internal` whose
// context is the label ("repair_worktree task"). The outcome is held as a generic value, its keys in
// ascending byte order whichever kind of value the body built.
void finish_from_result(TaskHandle& handle, const app::rt::Joined<errors::Result<nlohmann::json>>& result,
                        std::string_view label);
void finish_from_result(TaskHandle& handle, const app::rt::Joined<errors::Result<nlohmann::ordered_json>>& result,
                        std::string_view label);
void finish_from_result(TaskHandle& handle, const app::rt::Joined<errors::Result<void>>& result,
                        std::string_view label);
// The same for a result already joined.
void finish_from_result(TaskHandle& handle, const errors::Result<nlohmann::json>& result);
void finish_from_result(TaskHandle& handle, const errors::Result<nlohmann::ordered_json>& result);
void finish_from_result(TaskHandle& handle, const errors::Result<void>& result);

}  // namespace tasks
