/*
 * Joins the application to the window in both directions. Events leave the App through
 * WindowEventRoute, which forwards them to the attached emitter; page commands enter through the
 * command hook, become an Invocation and go to the dispatch. WindowHost builds the route before
 * the App, because the App needs its output from the start.
 */
#include "desktop/entry/window_face.h"

#include "core/json/strict.h"
#include "desktop/entry/window_events.h"
#include "desktop/host/dispatch.h"

namespace app {

EventOutput WindowEventRoute::output() {
  return [this](std::string_view name, const std::string& payload) {
    // The emitter is copied under the lock and called outside it, so a concurrent attach neither
    // waits for the call nor destroys the emitter during it.
    std::shared_ptr<window::EventEmitter> emitter;
    {
      std::lock_guard lk(mu_);
      emitter = emitter_;
    }
    if (emitter) emitter->emit(name, payload);
  };
}

void WindowEventRoute::attach(std::shared_ptr<window::EventEmitter> emitter) {
  std::lock_guard lk(mu_);
  emitter_ = std::move(emitter);
}

void handle_window_command(App& app, const std::string& command, const std::string& args_json, window::Reply reply) {
  Invocation inv;
  inv.name = command;
  auto args = json_strict::parse(args_json);
  // Text that does not parse is treated as an empty object.
  if (args) inv.args = std::move(*args);
  else inv.args.type = json_strict::Node::Type::Object;
  // reply is copied here because the line after next still needs it when the command is unknown.
  inv.respond = [reply](Reply r) {
    reply(r.ok ? window::Answer::ok(std::move(r.json)) : window::Answer::error(std::move(r.json)));
  };
  if (!dispatch_command(app, std::move(inv))) reply(window::Answer::rejected(not_found_text(command)));
}

WindowHost::WindowHost(std::shared_ptr<StartupThreads> threads)
    : route_(std::make_shared<WindowEventRoute>()), threads_(std::move(threads)) {
  app_ = std::make_unique<App>(route_->output());
}

window::Hooks WindowHost::hooks() {
  App& a = *app_;
  window::Hooks h;
  h.setup = [this, &a](window::AppHandle& handle) {
    route_->attach(handle.emitter());
    // The handler keeps a reference to the handle, so detach must run before the handle goes away.
    a.set_exit_handler([&handle] { handle.exit(0); });
    setup(a, threads_);
  };
  h.on_window_event = [&a](window::AppHandle&, window::WindowEvent& event) { on_window_event(a, event); };
  h.on_second_instance = [](window::AppHandle& handle, const std::vector<std::string>& args, const std::string& cwd) {
    on_second_instance(handle, args, cwd);
  };
  h.command_handler = [&a](const std::string& command, const std::string& args_json, window::Reply reply) {
    handle_window_command(a, command, args_json, std::move(reply));
  };
  return h;
}

void WindowHost::detach() {
  app_->set_exit_handler(nullptr);
  route_->attach(nullptr);
}

}  // namespace app
