// The task bodies that take a workflow down: removing one repository and removing the whole
// workflow (with its Claude Code sessions when asked, and its settings entries).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/host/runtime.h"
#include "desktop/tasks/task_manager.h"

namespace app {
class App;
}

namespace app::workflow_tasks {

struct RemoveRepoRequest {
  std::string slug;
  std::string repo_name;
  bool delete_branch = false;
  bool force = false;
  std::filesystem::path journal;
};
rt::Task<void> remove_repo_body(App& app, tasks::TaskHandle handle, RemoveRepoRequest request);

struct RemoveWorkflowRequest {
  std::string slug;
  bool force = false;
  bool delete_branches = false;
  bool delete_sessions = false;
  std::filesystem::path journal;
};
rt::Task<void> remove_workflow_body(App& app, tasks::TaskHandle handle, RemoveWorkflowRequest request);

// The Claude Code session files of the workflow folder: those whose folder, rewritten through the
// remaps, lies inside it component by component and has no "." or ".." component. A listing error
// is logged and gives none.
std::vector<std::filesystem::path> workflow_session_files(const std::filesystem::path& workflow_folder);

}  // namespace app::workflow_tasks
