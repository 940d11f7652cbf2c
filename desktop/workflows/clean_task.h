// The task body of the workflow clean: every repository of the workflow locked for the whole run,
// the clean on the blocking pool with the task's cancel flag, the bytes freed as outcome.
#pragma once

#include <string>

#include "desktop/host/runtime.h"
#include "desktop/tasks/task_manager.h"

namespace app {
class App;

struct CleanRequest {
  std::string slug;
  bool force = false;
};
rt::Task<void> run_workflow_clean_task(App& app, tasks::TaskHandle handle, CleanRequest request);

}  // namespace app
