// korvane-harness [--port N]: serves the embedded interface and the command channel on loopback
// for browser tests, over the program's real command table, shared objects and start-up hook;
// prints "korvane-harness listening on <origin>" once ready; ends on SIGTERM.
// KORVANE_SMOKE_ACTIVE_TASKS=n holds n running tasks (see held_tasks.h).
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "desktop/entry/app_context.h"
#include "desktop/entry/run_app.h"
#include "desktop/entry/window_face.h"
#include "desktop/entry/window_log.h"
#include "desktop/host/env_scrub.h"
#include "desktop/window/assets.h"
#include "desktop/window/harness.h"
#include "desktop/window/held_tasks.h"

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: korvane-harness [--port N]\n");
      return 2;
    }
  }
  app::scrub_krm_environment();
  auto guard = app::init_logging(true);
  app::log_banner("gui");
  app::route_window_log();
  window::AppContext context = app::build_app_context(window::assets::embedded());
  app::WindowHost host;
  std::vector<tasks::TaskHandle> held;
  int code = 0;
  {
    window::harness::Harness harness(context, window::testing::hold_tasks_from_env(host, held));
    auto origin = harness.start(static_cast<std::uint16_t>(port));
    if (!origin) {
      std::fprintf(stderr, "korvane-harness: %s\n", origin.error().c_str());
      code = 1;
    } else {
      std::printf("korvane-harness listening on %s\n", origin->c_str());
      std::fflush(stdout);
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      auto stop = +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      };
      g_unix_signal_add(SIGTERM, stop, loop);
      g_unix_signal_add(SIGINT, stop, loop);
      g_main_loop_run(loop);
      g_main_loop_unref(loop);
    }
    host.detach();
  }
  app::end_process(code, std::move(guard));
}
