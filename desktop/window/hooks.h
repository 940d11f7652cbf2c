// The window as the host sees it: the command handler it calls, the running application
// handed to the hooks, the window events a hook may refuse, and the entry that runs the window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace window {

struct AppContext;

// The answer of one command: a JSON value that resolves the page's call, or one that rejects it.
class Answer {
 public:
  static Answer ok(std::string json);                // resolves with this JSON value
  static Answer error(std::string json);             // rejects with this JSON value (an error object)
  static Answer rejected(std::string_view message);  // rejects with a plain string

  bool is_ok() const { return ok_; }
  const std::string& json() const { return json_; }  // the value's JSON text

 private:
  Answer(bool ok, std::string json) : ok_(ok), json_(std::move(json)) {}
  bool ok_;
  std::string json_;
};

// Called once per command, from any thread; the window carries the answer back on its main loop.
using Reply = std::function<void(Answer)>;

// Receives every command of the page that is not one of the window's own operations. Runs on the
// main loop; it may answer at once or later from another thread.
using CommandHandler =
    std::function<void(const std::string& command, const std::string& args_json, Reply reply)>;

// Sends a named event with a JSON payload to every listener of the page. Safe from any thread and
// after the window is gone (the event is then dropped); events arrive in the order emitted.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
};

// The running application, given to the hooks.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // An emitter that may be kept by other threads for as long as they like.
  virtual std::shared_ptr<EventEmitter> emitter() = 0;
  void emit(std::string_view event, std::string_view payload_json) { emitter()->emit(event, payload_json); }
  // Leaves the event loop; run() returns this code. Any thread; bypasses the close hook.
  virtual void exit(int code) = 0;
  // Leaves the event loop and starts the program again in place of this process. Any thread.
  virtual void restart() = 0;
  // Un-minimises the main window and gives it the focus. Any thread; failures are ignored.
  virtual void focus_main_window() = 0;
  virtual const AppContext& context() const = 0;
};

enum class WindowEventKind { CloseRequested, Destroyed };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Only meaningful for CloseRequested: the window stays open.
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  WindowEventKind kind_;
  bool prevented_ = false;
};

struct Hooks {
  // Runs once on the main loop, before the main window is shown.
  std::function<void(AppHandle&)> setup;
  // Runs on the main loop for every window event.
  std::function<void(AppHandle&, WindowEvent&)> on_window_event;
  // Runs on the main loop when the program is started again while this instance runs.
  std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>
      on_second_instance;
  CommandHandler command_handler;
};

// Runs the window face: the single-instance guard (a second start hands over its arguments and
// working folder and answers 0 at once), then the services, the setup hook and the main window;
// returns when the event loop ends, with the exit code asked for. argv excludes the program name.
int run(const AppContext& context, Hooks hooks, const std::vector<std::string>& argv);

}  // namespace window
