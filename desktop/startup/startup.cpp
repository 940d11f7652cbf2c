/*
 * Registers the host's shared objects and launches the background work of start-up. The
 * configurators folder, the policy timer and the Tralvex retries each get a thread, while the
 * state file work is a coroutine on the app's runtime. That coroutine holds StateLock for the
 * self-host registration only, then starts the exclude pass and the history migration itself. The
 * session cache is the one piece loaded directly on the calling thread.
 */
#include "desktop/startup/startup.h"

#include <cstdlib>
#include <thread>

#include "core/logging.h"
#include "core/repos/destination.h"
#include "core/sessions/summary_cache.h"
#include "core/state/storage.h"
#include "desktop/host/app.h"
#include "desktop/host/locks.h"
#include "desktop/policy_overrides/request_reconcile.h"
#include "desktop/repos/exclude_reconcile.h"
#include "desktop/startup/boot/policy_coordinator.h"
#include "desktop/startup/boot/session_cache.h"
#include "desktop/startup/boot/tortoisegit_settings_state.h"
#include "desktop/startup/boot/tralvex_retry.h"
#include "desktop/startup/startup_configurators.h"
#include "desktop/startup/startup_migration.h"
#include "desktop/tasks/app_event_sink.h"
#include "desktop/tasks/task_manager.h"
#include "desktop/worktrees/status_coordinator.h"

namespace app {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "korvane_manager_lib::setup";
constexpr std::string_view kSelfHostName = "korvane-manager";

// Keeps no handle to its threads, so they cannot be joined, and since pause does not answer false,
// the timers run until the process ends.
class DetachedThreads final : public StartupThreads {
 public:
  void start(std::string_view name, std::function<void()> body) override {
    try {
      // std::thread throws when the system cannot create a thread. That is caught here, so
      // start-up goes on without this piece of work.
      std::thread(std::move(body)).detach();
    } catch (const std::exception& e) {
      logging::warn(kTarget, "start-up thread not started", {{"thread", name}, {"cause", e.what()}});
    }
  }
  bool pause(std::chrono::seconds interval) override {
    std::this_thread::sleep_for(interval);
    return true;
  }
};

// symlink_status does not follow links, so a link named .git counts even if its target is gone. A
// .git file, as linked worktrees have, counts like a folder. If the status cannot be read the
// answer is false, with no exception.
bool has_dot_git(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(folder / ".git", ec));
}

void warn_self_host(std::string_view why) {
  logging::warn(kTarget, std::string("self-host did not auto-register: ").append(why));
}

// The caller must hold StateLock. The callback answers true only after adding the entry and false
// when there is nothing to change. With the root /w, the folder /w/korvane-manager is added if it
// has a .git entry.
void register_self_host_locked(const fs::path& state_file) {
  auto written = state::update_state_file(state_file, [](state::AppState& st) -> errors::Result<bool> {
    if (st.root.empty()) return false;
    for (const auto& repo : st.repos) {
      // Any repository with this name ends the attempt, whatever its path, so later starts do not
      // add a second entry.
      if (repo.name == kSelfHostName) return false;
    }
    fs::path candidate = st.root / kSelfHostName;
    if (!has_dot_git(candidate)) return false;
    state::RepoEntry entry;
    entry.name = std::string(kSelfHostName);
    entry.path = candidate;
    entry.enabled = true;
    entry.collapsed = false;
    st.repos.push_back(std::move(entry));
    return true;
  });
  if (!written) return warn_self_host(errors::fmt_core_error(written.error()));
  if (!*written) return;
  logging::info(kTarget, "self-host korvane-manager auto-registered in state.repos");
}

// The settings-file work of start-up, in order: the self-host registration under StateLock, then
// the exclude boot pass and the history migration, which see its result.
rt::Task<void> self_host_then_boot_work(App& app, fs::path state_file, std::shared_ptr<StartupThreads> threads) {
  {
    // The inner block limits the lock to the registration; it is released before the next two
    // steps are started.
    auto lock = app.state<StateLock>();
    auto guard = co_await lock->mutex.lock();
    // Capturing state_file by reference works because the coroutine's frame holds it while this
    // call is awaited. An error here means that the job itself did not complete; a failed update
    // is logged inside the function.
    auto joined = co_await app.runtime().blocking([&state_file] { register_self_host_locked(state_file); });
    if (!joined) warn_self_host(joined.error().text);
  }
  app.runtime().spawn(excludes_boot_pass(app, state_file));
  threads->start("history-migration", [&app, state_file] { migrate_worktree_history(app, state_file); });
}

}  // namespace

std::shared_ptr<StartupThreads> detached_threads() { return std::make_shared<DetachedThreads>(); }

std::optional<fs::path> session_cache_file() { return sessions::summary_cache::cache_file(); }

void load_session_summary_cache() {
  if (sessions::summary_cache::installed()) return;
  if (auto cache = session_cache_file()) boot::load_session_summary_cache(*cache);
}

// The pause comes first, so the first timed request falls one interval (60 seconds) after the
// start. The request at start-up itself is made by setup.
void policy_reconcile_timer(App& app, StartupThreads& threads) {
  while (threads.pause(kReconcileInterval)) policy_overrides::request_reconcile(app);
}

void register_shared_objects(App& app) {
  app.manage(std::make_shared<repo_destination::DestinationReservations>());
  app.manage(std::make_shared<RepoLocks>());
  app.manage(std::make_shared<StatusCoordinator>());
  app.manage(std::make_shared<WorkflowLocks>());
  app.manage(std::make_shared<SolutionCacheLock>());
  app.manage(std::make_shared<StateLock>());
  app.manage(boot::make_policy_coordinator());
  app.manage(std::make_shared<ClaudeLock>());
  app.manage(boot::make_tortoisegit_settings_state());
  app.manage(std::make_shared<ConfiguratorsPreparation>());
  app.manage(tasks::TaskManager::create(tasks::make_app_event_sink(app)));
}

void setup(App& app, std::shared_ptr<StartupThreads> threads) {
  // Has to come first: the next statement already fetches ConfiguratorsPreparation from the app,
  // and the other work looks up its locks there too.
  register_shared_objects(app);

  // std::function needs a copyable callable, and the shared_ptr provides that whatever the
  // publisher allows. If the thread cannot be started, the closure is destroyed and the publisher
  // with it, whose destructor then publishes a failure, so waiters are not left hanging.
  threads->start("configurators", [publisher = std::make_shared<ConfiguratorsPublisher>(
                                       app.state<ConfiguratorsPreparation>())]() mutable {
    prepare_configurators_folder(std::move(*publisher));
  });

  // Loaded before anything else starts, so that every session provider gets the cache.
  load_session_summary_cache();

  policy_overrides::request_reconcile(app);
  // The closure's own copy of threads keeps pause usable after setup has returned, whereas app is
  // held only by reference.
  threads->start("policy-reconcile", [&app, threads] { policy_reconcile_timer(app, *threads); });

  // Without a state file location the self-host registration, the exclude pass and the history
  // migration are all left out. The retry thread below starts either way.
  if (auto state_file = state::state_yaml_location()) {
    app.runtime().spawn(self_host_then_boot_work(app, *state_file, threads));
  } else {
    warn_self_host("LOCALAPPDATA is not set");
  }

  threads->start("tralvex-retry", [&app, threads] { boot::retry_tralvex_registrations(app, *threads); });
}

}  // namespace app
