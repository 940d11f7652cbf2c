// Starts the window with the fake host, for the window test until the program's entry uses the
// shell. Logs like the program: to $LOCALAPPDATA/KorvaneManager/logs/korvane-manager.log.
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>

#include "desktop/app_context.h"
#include "desktop/shell/assets.h"
#include "desktop/shell/testing/fake_host.h"

int main(int argc, char** argv) {
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stderr_sink_mt>()};
  if (const char* local = std::getenv("LOCALAPPDATA"); local && local[0] == '/') {
    auto logs = std::filesystem::path(local) / "KorvaneManager" / "logs";
    std::filesystem::create_directories(logs);
    sinks.push_back(std::make_shared<spdlog::sinks::basic_file_sink_mt>((logs / "korvane-manager.log").string()));
  }
  auto logger = std::make_shared<spdlog::logger>("korvane", sinks.begin(), sinks.end());
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(logger);
  spdlog::info("Korvane Manager {} starting (gui)", KORVANE_VERSION);

  auto state = std::make_shared<shell::testing::FakeHostState>();
  if (const char* n = std::getenv("KORVANE_SMOKE_ACTIVE_TASKS")) state->active_tasks = std::atoi(n);
  shell::AppContext context = app::build_app_context(shell::assets::embedded());
  return shell::run(context, shell::testing::fake_host_hooks(state), std::vector<std::string>(argv + 1, argv + argc));
}
