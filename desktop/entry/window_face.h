// The host side of the window face: the application handle with its shared objects, connected to
// the window through its hooks (start-up hook, close guard, second start, command handler,
// events). Nothing here needs a display.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "desktop/host/app.h"
#include "desktop/startup/startup.h"
#include "desktop/window/hooks.h"

namespace app {

// Carries the application's events to the window once it exists; earlier events are dropped.
class WindowEventRoute {
 public:
  EventOutput output();
  void attach(std::shared_ptr<window::EventEmitter> emitter);

 private:
  std::mutex mu_;
  std::shared_ptr<window::EventEmitter> emitter_;
};

// Runs one page command through the dispatch and answers through reply (at once for the quick
// commands, later from a worker for the others).
void handle_window_command(App& app, const std::string& command, const std::string& args_json, window::Reply reply);

// The application of one window-face process and the hooks that connect it to the window.
class WindowHost {
 public:
  explicit WindowHost(std::shared_ptr<StartupThreads> threads = detached_threads());
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  App& app() { return *app_; }
  // setup: connects events and exit_app to the window's handle, then runs the start-up hook.
  window::Hooks hooks();
  // Disconnects from the window's handle once its event loop has ended.
  void detach();

 private:
  std::shared_ptr<WindowEventRoute> route_;
  std::shared_ptr<StartupThreads> threads_;
  std::unique_ptr<App> app_;
};

}  // namespace app
