// Test programs only: KORVANE_SMOKE_ACTIVE_TASKS=n keeps n running tasks from start-up until the
// program ends, so that a test can try to close the window while tasks run.
#pragma once

#include <cstdlib>
#include <vector>

#include "desktop/entry/window_face.h"
#include "desktop/host/task_start.h"
#include "desktop/tasks/task_manager.h"

namespace window::testing {

// Wraps the host's start-up hook; the tasks live in `held`, which must outlive the program's loop.
inline Hooks hold_tasks_from_env(app::WindowHost& host, std::vector<tasks::TaskHandle>& held) {
  int count = 0;
  if (const char* n = std::getenv("KORVANE_SMOKE_ACTIVE_TASKS")) count = std::atoi(n);
  Hooks hooks = host.hooks();
  if (count <= 0) return hooks;
  hooks.setup = [setup = hooks.setup, &host, &held, count](AppHandle& handle) {
    if (setup) setup(handle);
    auto tm = app::task_manager(host.app());
    for (int i = 0; i < count && tm; ++i) {
      held.push_back(tm->create_task(tasks::kind::ExportWorktree{"smoke", "held", "/nonexistent"}, false));
      held.back().mark_running();
    }
  };
  return hooks;
}

}  // namespace window::testing
