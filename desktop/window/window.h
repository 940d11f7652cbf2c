// Internals shared by the window's files: the running application and its main window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "desktop/window/channel.h"
#include "desktop/window/hooks.h"
#include "desktop/window/main_loop.h"

namespace window::updater {
class Updater;
}

namespace window {

inline constexpr const char* kScheme = "korvane";
inline constexpr const char* kOrigin = "korvane://app";

class App : public AppHandle {
 public:
  App(const AppContext& context, Hooks hooks, std::vector<std::string> argv);
  ~App() override;

  std::shared_ptr<EventEmitter> emitter() override { return emitter_; }
  void exit(int code) override;
  void restart() override;
  void focus_main_window() override;
  const AppContext& context() const override { return context_; }

  // Builds the web view and the window, runs setup and the loop; answers the exit code.
  int run_loop();
  bool restart_requested() const { return restart_; }

  // Runs the close hook; closes the window when it does not refuse.
  void request_close();
  void toggle_maximize();
  void start_dragging();
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  updater::Updater& updater() { return *updater_; }
  // Sends one event or channel message to the page.
  void deliver(const std::string& message_json);
  const Hooks& hooks() const { return hooks_; }
  const std::string& token() const { return token_; }
  channel::Services& services() { return *services_; }

 private:
  void quit(int code);

  const AppContext& context_;
  Hooks hooks_;
  std::vector<std::string> argv_;
  std::string token_;
  std::shared_ptr<main_loop::Emitter> emitter_;
  std::unique_ptr<updater::Updater> updater_;
  std::unique_ptr<channel::Services> services_;
  GMainLoop* loop_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int exit_code_ = 0;
  bool restart_ = false;
  bool page_ready_ = false;
  int last_width_ = 0, last_height_ = 0;
  bool last_maximized_ = false;

  friend struct Callbacks;
};

// The window's own operations ("window|minimize", "dialog|open", ...).
std::unique_ptr<channel::Services> window_services(App& app);

}  // namespace window
