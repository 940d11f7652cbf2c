// A stand-in for the host's command table and hooks, for the window smoke test and the harness
// until the real dispatch is connected.
#pragma once

#include <atomic>
#include <memory>

#include "desktop/shell/shell.h"

namespace shell::testing {

struct FakeHostState {
  std::atomic<int> active_tasks{0};
  AppHandle* app = nullptr;
};

// log_frontend_event logs the page's line; exit_app ends the loop; every other name is
// "Command <name> not found". A close is refused while active_tasks > 0, with
// "task-close-blocked".
Hooks fake_host_hooks(std::shared_ptr<FakeHostState> state);

}  // namespace shell::testing
