// The application handle: the asynchronous runtime, the shared objects that commands and task bodies
// reach by type, and the way named events leave the process (the window, the headless runner or a
// test decide where they go).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "desktop/host/runtime.h"

namespace app {

// Receives every application-wide event: its name and its payload as compact JSON text. Called from
// any thread.
using EventOutput = std::function<void(std::string_view name, const std::string& payload)>;

class App {
 public:
  explicit App(EventOutput output, unsigned workers = 0, unsigned blocking_threads = 0);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  rt::Runtime& runtime() { return runtime_; }

  // Registers a shared object once; a second registration of the same type is refused (false).
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::lock_guard lk(mu_);
    return objects_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(object))).second;
  }
  // The shared object of that type, or null when none is registered.
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lk(mu_);
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // The types of the registered objects, in ascending order.
  std::vector<std::type_index> managed_types() const;

  // Sends an application-wide event.
  void emit(std::string_view name, const std::string& payload) const;

  // Ends the application: the face that owns the event loop decides what that means.
  void set_exit_handler(std::function<void()> on_exit);
  void request_exit();

 private:
  EventOutput output_;
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
  std::function<void()> on_exit_;
  // Last member: destroyed first, so jobs end before the objects they use.
  rt::Runtime runtime_;
};

}  // namespace app
