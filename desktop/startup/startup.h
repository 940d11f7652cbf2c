// The host's shared objects, and the start-up hook of the window face: it registers them, then
// starts the background work of start-up without waiting for it, so that the window opens at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace app {

class App;

// How the hook runs its background threads. The window face detaches them; tests keep them to wait
// for them.
class StartupThreads {
 public:
  virtual ~StartupThreads() = default;
  // Runs body on a thread of its own.
  virtual void start(std::string_view name, std::function<void()> body) = 0;
  // Waits between two rounds of a timer (policy reconcile requests, Tralvex retries); false ends it.
  virtual bool pause(std::chrono::seconds interval) = 0;
};

// Detached threads; pause sleeps and always answers true.
std::shared_ptr<StartupThreads> detached_threads();

inline constexpr std::chrono::seconds kReconcileInterval{60};

// Registers every shared object of the host once: the locks, the status gate, the task manager, the
// destination reservations, the policy and TortoiseGit settings objects and the configurators folder
// cell (not ready until the hook prepares the folder). The hook, the headless runner and the tests
// all start from this one registration.
void register_shared_objects(App& app);

// The hook: the registration, then the background work. Never fails: problems are logged at warning level and start-up goes on. The App and
// `threads` must outlive the work started here.
void setup(App& app, std::shared_ptr<StartupThreads> threads);

// The session summary cache file to load at start: session-summary-cache.json in the data folder,
// none without a data folder or when KORVANE_SESSION_CACHE is exactly "0".
std::optional<std::filesystem::path> session_cache_file();
// Loads and installs that cache (nothing without a file, or when one is installed already); the
// window face does it while the window module opens, the hook before the rest of start-up, the
// headless runner before its first request.
void load_session_summary_cache();

// Forever: pause, then ask for a policy reconcile pass.
void policy_reconcile_timer(App& app, StartupThreads& threads);

}  // namespace app
