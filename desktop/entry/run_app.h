// The process entry: the environment scrub, then the command-line face when there is any argument,
// else the window face.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/entry/command_line.h"
#include "desktop/host/logging.h"
#include "desktop/window/hooks.h"

namespace window::assets {
struct Table;
}

namespace app {

// The window as the entry reaches it; absent from builds without a display.
struct WindowShell {
  int (*run)(const window::AppContext&, window::Hooks, const std::vector<std::string>&) = nullptr;
  const window::assets::Table& (*assets)() = nullptr;
  // Called first in the window face to start what run needs and can begin at once; may be null.
  void (*prepare)() = nullptr;
};

// Answers the process's exit code; the window face does not return (see end_process).
int run_app(int argc, char** argv, const WindowShell* window);

// Streams of the command-line face. The process inherits its caller's terminal here, so there is no
// console to attach to: the standard handles, redirected or not, already lead where the caller
// wants them.
void attach_parent_console();

// The command-line face: a usage error (exit code 2) or a parsed command (the runner's code).
int run_cli_usage_error(std::string_view message);
int run_cli_command(const cli::CliCommand& command);

// "Korvane Manager 1.8.24 starting (<face>)".
void log_banner(std::string_view face);

// The window face, from logging to the end of the event loop.
[[noreturn]] void run_window_face(const WindowShell* window);

// Writes the queued log lines, then ends the process at once with the code: background work and
// running tasks are not waited for.
[[noreturn]] void end_process(int code, std::unique_ptr<LogGuard> guard);

}  // namespace app
