// The window's close guard and the second-start callback: a close is refused while a task is queued
// or running (the interface is told with "task-close-blocked"); a second start brings the window
// forward.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "desktop/window/hooks.h"

namespace app {

class App;

inline constexpr std::string_view kCloseBlockedEvent = "task-close-blocked";

// Handles the close request: refuses it and sends "task-close-blocked" (payload null) while a task
// is active. Every other event passes untouched.
void on_window_event(App& app, window::WindowEvent& event);

// Sends "task-close-blocked" with a null payload.
void emit_close_blocked(App& app);

// Ignores the second start's arguments and folder; un-minimises and focuses the main window.
void on_second_instance(window::AppHandle& handle, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace app
