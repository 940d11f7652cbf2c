// korvane-harness [--port N]: serves the embedded interface and the command channel on loopback
// for browser tests, over the program's real command table, shared objects and start-up hook;
// prints "korvane-harness listening on <origin>" once ready; ends on SIGTERM.
// KORVANE_SMOKE_ACTIVE_TASKS=n holds n running tasks (see held_tasks.h).
// KORVANE_HARNESS_REGISTRY_FAULT="<key>|<value name>[|<times>]" makes the registry store refuse
// writes of that HKEY_CURRENT_USER value with an I/O error (every write, or the next <times>).
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/platform/registry.h"

#include "desktop/entry/app_context.h"
#include "desktop/entry/run_app.h"
#include "desktop/entry/window_face.h"
#include "desktop/entry/window_log.h"
#include "desktop/host/env_scrub.h"
#include "desktop/window/assets.h"
#include "desktop/window/harness.h"
#include "desktop/window/held_tasks.h"

namespace {

void arm_registry_fault() {
  const char* env = std::getenv("KORVANE_HARNESS_REGISTRY_FAULT");
  if (!env || !*env) return;
  const std::string fault_text = env;
  const std::size_t bar = fault_text.find('|');
  if (bar == std::string::npos) return;
  const std::string key = fault_text.substr(0, bar);
  std::string name = fault_text.substr(bar + 1);
  namespace reg = platform::registry;
  if (const std::size_t second = name.find('|'); second != std::string::npos) {
    const unsigned times = static_cast<unsigned>(std::strtoul(name.c_str() + second + 1, nullptr, 10));
    name.resize(second);
    reg::fail_writes_for_tests(reg::Root::CurrentUser, key, name, std::errc::io_error, times);
  } else {
    reg::fail_writes_for_tests(reg::Root::CurrentUser, key, name, std::errc::io_error);
  }
}

}  // namespace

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
  arm_registry_fault();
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
