// JSON text of the task records, keys in field order: TaskInfo, TaskEvent and TaskEventPage. An
// outcome or payload inside them is a generic value, written with its keys in ascending byte order.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "desktop/tasks/task_manager.h"

namespace tasks {

// Each fails with the writer's message when a path is not valid UTF-8; what was written stays.
std::expected<void, std::string> write_task_info(std::string& out, const TaskInfo& info);
std::expected<void, std::string> write_task_event(std::string& out, const TaskEvent& event);
std::expected<void, std::string> write_task_list(std::string& out, const std::vector<TaskInfo>& list);
std::expected<void, std::string> write_event_page(std::string& out, const TaskEventPage& page);
// A generic value compactly, keys in ascending byte order.
void write_generic(std::string& out, const nlohmann::json& value);

}  // namespace tasks
