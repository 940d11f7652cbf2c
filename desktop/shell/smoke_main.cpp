// korvane-shell-smoke: the window face of the program (real command table, shared objects and
// start-up hook) that can hold tasks open, so that the window test can try to close the window
// while a task runs. KORVANE_SMOKE_ACTIVE_TASKS=n keeps n running tasks until the program ends.
#include <cstdlib>
#include <memory>
#include <vector>

#include "desktop/app_context.h"
#include "desktop/lib/env_scrub.h"
#include "desktop/entry/run_app.h"
#include "desktop/entry/shell_log.h"
#include "desktop/entry/window_face.h"
#include "desktop/lib/task_start.h"
#include "desktop/shell/assets.h"
#include "desktop/tasks/task_manager.h"

int main(int argc, char** argv) {
  app::scrub_krm_environment();
  auto guard = app::init_logging(true);
  app::log_banner("gui");
  app::route_shell_log();
  int held = 0;
  if (const char* n = std::getenv("KORVANE_SMOKE_ACTIVE_TASKS")) held = std::atoi(n);

  shell::AppContext context = app::build_app_context(shell::assets::embedded());
  app::WindowHost host;
  std::vector<tasks::TaskHandle> tasks;
  shell::Hooks hooks = host.hooks();
  hooks.setup = [setup = hooks.setup, &host, &tasks, held](shell::AppHandle& handle) {
    setup(handle);
    auto tm = app::task_manager(host.app());
    for (int i = 0; i < held && tm; ++i) {
      tasks.push_back(tm->create_task(tasks::kind::ExportWorktree{"smoke", "held", "/nonexistent"}, false));
      tasks.back().mark_running();
    }
  };
  int code = shell::run(context, std::move(hooks), std::vector<std::string>(argv + 1, argv + argc));
  host.detach();
  app::end_process(code, std::move(guard));
}
