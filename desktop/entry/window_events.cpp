/*
 * Turns window callbacks into application actions: a close request is checked against the active
 * task count, and a second start is logged and then focuses the window.
 */
#include "desktop/entry/window_events.h"

#include "core/logging.h"
#include "desktop/host/app.h"
#include "desktop/host/task_start.h"

namespace app {
namespace {
constexpr std::string_view kTarget = "korvane_manager_lib::window";
}

void emit_close_blocked(App& app) { app.emit(kCloseBlockedEvent, "null"); }

void on_window_event(App& app, window::WindowEvent& event) {
  if (event.kind() != window::WindowEventKind::CloseRequested) return;
  std::size_t active = active_task_count(app);
  if (active == 0) return;
  // The refusal is stored in the event, where the caller reads it afterwards through
  // close_prevented.
  event.prevent_close();
  emit_close_blocked(app);
  logging::info(kTarget, "close refused while tasks are active", {{"active_tasks", active}});
}

void on_second_instance(window::AppHandle& handle, const std::vector<std::string>& args, const std::string& cwd) {
  logging::info(kTarget, "second start handed over", {{"arguments", args.size()}, {"folder", cwd}});
  handle.focus_main_window();
}

}  // namespace app
