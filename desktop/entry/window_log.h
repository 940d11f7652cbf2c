// The window logs through spdlog; this routes its lines into the program's log.
#pragma once

namespace app {

inline constexpr const char* kWindowLogTarget = "korvane_manager_lib::shell";

// Replaces spdlog's default logger with one whose lines go to the program's log (target
// korvane_manager_lib::shell), filtered there like every other line.
void route_window_log();

}  // namespace app
