// The window face's way to the window: opens the window module beside the executable and runs its
// entry. Only the window face calls this, so the command line never loads the window's libraries.
#pragma once

#include <string>
#include <vector>

#include "desktop/window/hooks.h"

namespace app {

// The module's path: the file named at build time, in the folder of the running executable
// (/proc/self/exe, so that a link to the program or another working folder still finds it).
// Empty, with the reason in failure, when this build has no window module or the executable's file
// cannot be read.
std::string window_module_path(std::string* failure = nullptr);

// Starts opening the module on a thread of its own, so that loading the window's libraries
// overlaps the rest of the window face's start-up; run_window_module waits for it. Once.
void start_opening_window_module();

// Opens the module (or waits for the opening started above) and runs window::run from it; when it
// cannot be opened, logs and prints why and answers 1.
int run_window_module(const window::AppContext& context, window::Hooks hooks, const std::vector<std::string>& argv);

}  // namespace app
