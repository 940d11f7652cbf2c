/*
 * Implements the application handle's lifetime, event output and exit request.
 */
#include "desktop/host/app.h"

#include <algorithm>

namespace app {

App::App(EventOutput output, unsigned workers, unsigned blocking_threads)
    : output_(std::move(output)), runtime_(workers, blocking_threads) {}

// Waits for the jobs while the shared objects are still alive.
App::~App() { runtime_.join(); }

std::vector<std::type_index> App::managed_types() const {
  std::vector<std::type_index> types;
  {
    std::lock_guard lk(mu_);
    for (const auto& [type, object] : objects_) types.push_back(type);
  }
  std::ranges::sort(types);
  return types;
}

void App::emit(std::string_view name, const std::string& payload) const {
  if (output_) output_(name, payload);
}

void App::set_exit_handler(std::function<void()> on_exit) {
  std::lock_guard lk(mu_);
  on_exit_ = std::move(on_exit);
}

void App::request_exit() {
  std::function<void()> f;
  {
    std::lock_guard lk(mu_);
    // Copied so the handler runs unlocked and may itself call manage, state or set_exit_handler
    // without deadlock.
    f = on_exit_;
  }
  if (f) f();
}

}  // namespace app
