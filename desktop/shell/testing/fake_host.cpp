/*
 * Serves the page's commands and the window events from one FakeHostState, which the hooks share
 * and keep alive. The setup hook stores the app pointer that exit_app needs later. The task count
 * is only read here; whoever else holds the state sets it, and so decides whether a close is
 * refused.
 */
#include "desktop/shell/testing/fake_host.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

namespace shell::testing {

Hooks fake_host_hooks(std::shared_ptr<FakeHostState> state) {
  Hooks h;
  h.setup = [state](AppHandle& app) { state->app = &app; };
  h.command_handler = [state](const std::string& command, const std::string& args_json, Reply reply) {
    auto args = nlohmann::json::parse(args_json, nullptr, false);
    if (command == "log_frontend_event") {
      std::string level = args.value("level", "info");
      std::string line = "frontend [" + args.value("scope", "") + "] " + args.value("message", "");
      if (level == "error") spdlog::error("{}", line);
      else if (level == "warn") spdlog::warn("{}", line);
      else spdlog::info("{}", line);
      reply(Answer::ok("null"));
    } else if (command == "exit_app") {
      // Before setup has run there is no app to end, yet the command is still answered with
      // success.
      if (state->app) state->app->exit(0);
      reply(Answer::ok("null"));
    } else {
      reply(Answer::rejected("Command " + command + " not found"));
    }
  };
  h.on_window_event = [state](AppHandle& app, WindowEvent& ev) {
    if (ev.kind() != WindowEventKind::CloseRequested) return;
    // Read once, so that the decision and the logged number agree even if another thread changes
    // the count meanwhile.
    int active = state->active_tasks.load();
    if (active == 0) return;
    ev.prevent_close();
    app.emit("task-close-blocked", "null");
    spdlog::info("close refused: {} active task(s), task-close-blocked sent", active);
  };
  h.on_second_instance = [](AppHandle& app, const std::vector<std::string>& args, const std::string& cwd) {
    spdlog::info("second start handed over ({} argument(s), folder {})", args.size(), cwd);
    app.focus_main_window();
  };
  return h;
}

}  // namespace shell::testing
