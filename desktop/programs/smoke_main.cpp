// korvane-shell-smoke: the window face of the program (real command table, shared objects and
// start-up hook) that can hold tasks open, so that the window test can try to close the window
// while a task runs. KORVANE_SMOKE_ACTIVE_TASKS=n keeps n running tasks until the program ends.
#include <vector>

#include "desktop/entry/app_context.h"
#include "desktop/entry/run_app.h"
#include "desktop/entry/window_face.h"
#include "desktop/entry/window_log.h"
#include "desktop/host/env_scrub.h"
#include "desktop/window/assets.h"
#include "desktop/window/held_tasks.h"

int main(int argc, char** argv) {
  app::scrub_krm_environment();
  auto guard = app::init_logging(true);
  app::log_banner("gui");
  app::route_window_log();

  window::AppContext context = app::build_app_context(window::assets::embedded());
  app::WindowHost host;
  std::vector<tasks::TaskHandle> held;
  window::Hooks hooks = window::testing::hold_tasks_from_env(host, held);
  int code = window::run(context, std::move(hooks), std::vector<std::string>(argv + 1, argv + argc));
  host.detach();
  app::end_process(code, std::move(guard));
}
