// The window module: the window and its web view (GTK, WebKitGTK), built as a shared module that
// the program opens for its window face alone, so that its command line never loads them. The
// module's references into the program resolve against the symbols the program exports.
#pragma once

#include "desktop/window/hooks.h"

namespace window {

// The module's one entry, window::run under a name that the program looks up.
using RunFunction = int (*)(const AppContext&, Hooks, const std::vector<std::string>&);
inline constexpr const char* kModuleEntry = "korvane_window_run";

}  // namespace window
