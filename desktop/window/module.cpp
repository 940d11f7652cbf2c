#include "desktop/window/module.h"

extern "C" __attribute__((visibility("default"))) int korvane_window_run(const window::AppContext& context,
                                                                          window::Hooks hooks,
                                                                          const std::vector<std::string>& argv) {
  return window::run(context, std::move(hooks), argv);
}

// The entry keeps the type the program calls it with.
static_assert(std::is_same_v<decltype(&korvane_window_run), window::RunFunction>);
