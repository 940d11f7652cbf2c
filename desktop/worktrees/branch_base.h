// Recording a branch's base from task bodies, where a failure must not end the task.
#pragma once

#include <filesystem>
#include <string>

namespace app {

// engine::git_ops::record_branch_base; a failure becomes the warning
// "recording base of '<branch>' failed: <error>" and is dropped. Blocking.
void record_branch_base_logged(std::filesystem::path folder, std::string branch, std::string base);

}  // namespace app
