/*
 * Runs the start-up hook as a whole against temporary data folders and checks the registered
 * objects, the named threads, the settings file, the session cache and the configurators folder.
 * JoinedThreads stands in for the application's thread starter: it records names, keeps the
 * threads and holds the reconcile timer in its pause until stop(). Started joins these threads in
 * its destructor, so tests that compare files close its scope first and read afterwards. The last
 * two tests drive the reconcile timer and the preparation cell directly, without the hook.
 */
#include "desktop/startup/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/repos/destination.h"
#include "core/sessions/summary_cache.h"
#include "core/state/storage.h"
#include "desktop/host/app.h"
#include "desktop/host/locks.h"
#include "desktop/startup/boot/policy_coordinator.h"
#include "desktop/startup/boot/tortoisegit_settings_state.h"
#include "desktop/startup/startup_configurators.h"
#include "desktop/tasks/task_manager.h"
#include "desktop/worktrees/status_coordinator.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Threads the test waits for: the reconcile timer ends as soon as the test is done.
class JoinedThreads final : public app::StartupThreads {
 public:
  // stop() may have run already; a second call finds no threads left to join and does nothing
  // more.
  ~JoinedThreads() override { stop(); }
  void start(std::string_view name, std::function<void()> body) override {
    std::lock_guard lk(mu_);
    names_.emplace_back(name);
    // Name and thread are added under one lock, so whoever sees the name can rely on stop()
    // finding the thread.
    threads_.emplace_back(std::move(body));
    cv_.notify_all();
  }
  bool pause(std::chrono::seconds) override {
    std::unique_lock lk(mu_);
    ++pauses_;
    cv_.notify_all();
    // Ignores the requested interval and sleeps until stop(). The answer false then tells the
    // timer to end without asking for a pass.
    cv_.wait(lk, [&] { return stopped_; });
    return false;
  }
  // Waits until a thread of that name was started.
  bool wait_started(std::string_view name) {
    std::unique_lock lk(mu_);
    // The limit turns a thread that is not started into a failed expectation instead of a hanging
    // test.
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return std::ranges::find(names_, name) != names_.end(); });
  }
  void stop() {
    {
      std::lock_guard lk(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    // The threads are moved out under the lock but joined without it: a body that is still running
    // may need mu_ in start() or pause(), and joining with the lock held would deadlock.
    std::vector<std::thread> threads;
    {
      std::lock_guard lk(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  std::vector<std::string> names() {
    std::lock_guard lk(mu_);
    return names_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> names_;
  std::vector<std::thread> threads_;
  int pauses_ = 0;
  bool stopped_ = false;
};

// The event callback uses mu and events, so both are declared before app and outlive it. The
// destructor stops the threads before any member goes away, since their bodies work on app.
struct Started {
  std::vector<std::string> events;
  std::mutex mu;
  app::App app{[this](std::string_view name, const std::string&) {
    std::lock_guard lk(mu);
    events.emplace_back(name);
  }};
  std::shared_ptr<JoinedThreads> threads = std::make_shared<JoinedThreads>();

  // Runs the hook and waits for the work that follows the settings read.
  void run(bool with_state_file = true) {
    // Pass false when there is no data folder: the history migration is then not started and
    // waiting for it would time out. The settings file itself need not exist for true. Waiting for
    // the names also makes sure that the threads are in the list before the destructor joins it.
    app::setup(app, threads);
    if (with_state_file) {
      EXPECT_TRUE(threads->wait_started("history-migration"));
    }
    EXPECT_TRUE(threads->wait_started("tralvex-retry"));
  }
  ~Started() {
    threads->stop();
    // The installed cache is global to the process, so it is cleared here to keep it from reaching
    // the next test.
    sessions::summary_cache::replace_installed_for_tests(nullptr);
  }
};

fs::path state_file(const test::TempDir& local) { return local / "KorvaneManager" / "state.yaml"; }

void write_state(const fs::path& file, const fs::path& root, std::vector<state::RepoEntry> repos = {}) {
  auto st = state::default_app_state();
  st.root = root;
  // A known starting revision: 8 afterwards means exactly one more revision, 7 means none.
  st.revision = 7;
  st.repos = std::move(repos);
  ASSERT_TRUE(state::write_state_file(file, st));
}

TEST(Startup, RegistersEveryObjectOnceAndStartsTheBackgroundWork) {
  test::TempDir local;
  test::ScopedEnv env("LOCALAPPDATA", local.path().c_str());
  Started s;
  s.run();
  EXPECT_TRUE(s.app.state<repo_destination::DestinationReservations>());
  EXPECT_TRUE(s.app.state<app::RepoLocks>());
  EXPECT_TRUE(s.app.state<app::StatusCoordinator>());
  EXPECT_TRUE(s.app.state<app::WorkflowLocks>());
  EXPECT_TRUE(s.app.state<app::SolutionCacheLock>());
  EXPECT_TRUE(s.app.state<app::StateLock>());
  EXPECT_TRUE(s.app.state<app::PolicyCoordinator>());
  EXPECT_TRUE(s.app.state<app::ClaudeLock>());
  EXPECT_TRUE(s.app.state<app::TortoiseGitSettingsState>());
  auto tm = s.app.state<tasks::TaskManager>();
  ASSERT_TRUE(tm);
  EXPECT_EQ(tm->list().size(), 0u);
  // A type can be registered only once; manage answers false for a second object, which shows that
  // the hook registered the first.
  EXPECT_FALSE(s.app.manage(std::make_shared<app::StateLock>()));
  EXPECT_FALSE(s.app.manage(tasks::TaskManager::create(nullptr)));

  // The start-up thread extracts the configurators folder and publishes it.
  auto cell = s.app.state<app::ConfiguratorsPreparation>();
  ASSERT_TRUE(cell);
  // Extraction runs on its own thread, so the test blocks here until the result, good or bad, is
  // published.
  auto folder = cell->wait();
  ASSERT_TRUE(folder) << errors::fmt_core_error(folder.error());
  EXPECT_EQ(*folder, (configurators::embedded::PreparedConfigurators{.dir = *state::data_dir() / "configurators", .stale = false}));
  EXPECT_TRUE(fs::is_regular_file(folder->dir / ".embedded-hash"));

  auto names = s.threads->names();
  for (const char* n : {"configurators", "policy-reconcile", "history-migration", "tralvex-retry"}) {
    EXPECT_NE(std::ranges::find(names, n), names.end()) << n;
  }
  // No settings file: the hook creates none.
  EXPECT_FALSE(fs::exists(state_file(local)));
}

TEST(Startup, HookRegistersTheSameObjectsAsTheRunnerAndTheTests) {
  test::TempDir local;
  test::ScopedEnv env("LOCALAPPDATA", local.path().c_str());
  app::App registered(nullptr);
  app::register_shared_objects(registered);
  Started s;
  s.run();
  // Two empty lists would also compare equal, so the comparison below needs this check to mean
  // anything.
  EXPECT_FALSE(registered.managed_types().empty());
  EXPECT_EQ(s.app.managed_types(), registered.managed_types());
}

TEST(Startup, WithoutDataFolderTheObjectsStillExistAndTheSettingsWorkIsSkipped) {
  // All three variables are cleared, and the assertion after it confirms that no data folder can
  // be found from the environment any more.
  test::ScopedEnv a("LOCALAPPDATA", nullptr), b("XDG_DATA_HOME", nullptr), c("HOME", nullptr);
  ASSERT_FALSE(state::data_dir());
  Started s;
  s.run(false);
  EXPECT_TRUE(s.app.state<tasks::TaskManager>());
  auto folder = s.app.state<app::ConfiguratorsPreparation>()->wait();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), errors::CoreError(errors::ConfiguratorsExtractionFailed{.path = {}, .cause = "LOCALAPPDATA is not set"}));
  auto names = s.threads->names();
  EXPECT_EQ(std::ranges::find(names, "history-migration"), names.end());
  EXPECT_EQ(sessions::summary_cache::installed(), nullptr);
}

TEST(Startup, OwnRepositoryIsRegisteredOnceWithOneMoreRevision) {
  test::TempDir local, work;
  test::ScopedEnv env("LOCALAPPDATA", local.path().c_str());
  // An empty .git folder is enough for the hook to take this as the application's own repository.
  fs::create_directories(work / "korvane-manager" / ".git");
  state::RepoEntry other;
  other.name = "other";
  other.path = work / "other";
  write_state(state_file(local), work.path(), {other});
  {
    // The scope ends Started, which joins the start-up threads, so the file read below is final.
    Started s;
    s.run();
  }
  auto st = state::read_state_file(state_file(local));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->revision, 8u);
  ASSERT_EQ(st->repos.size(), 2u);
  EXPECT_EQ(st->repos[1].name, "korvane-manager");
  EXPECT_EQ(st->repos[1].path, work / "korvane-manager");
  EXPECT_TRUE(st->repos[1].enabled);
  EXPECT_FALSE(st->repos[1].collapsed);
  {
    // The second start finds the repository registered. Comparing the whole state, revision
    // included, shows that nothing was added or counted again.
    Started s;
    s.run();
  }
  auto again = state::read_state_file(state_file(local));
  ASSERT_TRUE(again) << errors::fmt_core_error(again.error());
  EXPECT_EQ(*again, *st);
}

TEST(Startup, OwnRepositoryIsNotWrittenWithoutGitOrWhenTheNameIsTaken) {
  test::TempDir local, work;
  test::ScopedEnv env("LOCALAPPDATA", local.path().c_str());
  fs::create_directories(work / "korvane-manager");
  state::RepoEntry taken;
  taken.name = "korvane-manager";
  taken.path = work / "elsewhere";
  struct Case {
    const char* name;
    fs::path root;
    std::vector<state::RepoEntry> repos;
  };
  // In order: the .git folder appears after the first case.
  const Case cases[] = {
      {"no .git", work.path(), {}},
      {"the name is taken", work.path(), {taken}},
      {"no work root", "", {}},
  };
  for (const auto& c : cases) {
    // Every case starts from a freshly written file at revision 7, so no case sees what an earlier
    // one left behind.
    write_state(state_file(local), c.root, c.repos);
    const std::string before = test::read_file(state_file(local));
    {
      Started s;
      s.run();
    }
    // Read once the start-up work has ended.
    auto st = state::read_state_file(state_file(local));
    ASSERT_TRUE(st) << c.name << ": " << errors::fmt_core_error(st.error());
    EXPECT_EQ(st->revision, 7u) << c.name;
    // Comparing the bytes also catches a rewrite that leaves the revision as it was.
    EXPECT_EQ(test::read_file(state_file(local)), before) << c.name;
    // From the second case on the .git folder exists, so only the taken name or the missing work
    // root can be what prevents the registration.
    fs::create_directories(work / "korvane-manager" / ".git");
  }
}

TEST(Startup, SessionCacheIsSkippedOnlyForExactlyZero) {
  test::TempDir local;
  test::ScopedEnv env("LOCALAPPDATA", local.path().c_str());
  fs::path expected = local / "KorvaneManager" / "session-summary-cache.json";
  // The cast gives all elements the type const char*; a bare nullptr beside string literals would
  // leave the list without a common type to deduce. A null value leaves the variable unset.
  for (const char* value : {static_cast<const char*>(nullptr), "00", " 0", "false", "1", ""}) {
    test::ScopedEnv flag("KORVANE_SESSION_CACHE", value);
    EXPECT_EQ(app::session_cache_file(), expected) << (value ? value : "(unset)");
  }
  {
    // Loaded by the hook itself, before it returns.
    fs::create_directories(expected.parent_path());
    test::write_file(expected, sessions::summary_cache::serialize_file(
                                   {{"k", sessions::summary_cache::CacheEntry{.len = 1, .mtime_ns = 2, .offset = 1,
                                                                              .head = 3, .last_seen = 4}}}));
    Started s;
    // Calls setup directly instead of run(), so that the cache is looked up as soon as the hook
    // returns and not after the background threads were awaited.
    app::setup(s.app, s.threads);
    auto cache = sessions::summary_cache::installed();
    // These waits come after the lookup; they only make sure that both threads are known before
    // Started joins them.
    EXPECT_TRUE(s.threads->wait_started("history-migration"));
    EXPECT_TRUE(s.threads->wait_started("tralvex-retry"));
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->path(), expected);
    EXPECT_TRUE(cache->read([](const sessions::summary_cache::Entries& e) { return e.contains("k"); }));
  }
  // Removed so that the last check can tell whether a start with the cache switched off writes the
  // file.
  fs::remove(expected);
  test::ScopedEnv flag("KORVANE_SESSION_CACHE", "0");
  EXPECT_EQ(app::session_cache_file(), std::nullopt);
  Started s;
  s.run();
  EXPECT_EQ(sessions::summary_cache::installed(), nullptr);
  EXPECT_FALSE(fs::exists(expected));
}

TEST(Startup, ReconcileTimerAsksAfterEachPause) {
  app::App a(nullptr);
  std::atomic<int> passes{0};
  // The coordinator only counts requests here; no policy work is done.
  a.manage(std::make_shared<app::PolicyCoordinator>(app::PolicyCoordinator::Options{.on_request = [&] { ++passes; }}));
  struct ThreePauses : app::StartupThreads {
    int left = 3;
    void start(std::string_view, std::function<void()>) override {}
    bool pause(std::chrono::seconds interval) override {
      EXPECT_EQ(interval, std::chrono::seconds(60));
      // Answers true for left = 3, 2 and 1 and false at 0. The timer asks after each true, which
      // makes the three passes expected below, and ends on the false.
      return left-- > 0;
    }
  } three;
  app::policy_reconcile_timer(a, three);
  EXPECT_EQ(passes.load(), 3);
}

TEST(ConfiguratorsPreparation, KeepsTheFirstValueAndReportsAnInterruptedPreparation) {
  auto cell = std::make_shared<app::ConfiguratorsPreparation>();
  EXPECT_FALSE(cell->current());
  {
    // The scope matters: the publisher's destructor runs before the value is checked again, so an
    // interruption error written over a published value would show.
    app::ConfiguratorsPublisher writer(cell);
    using configurators::embedded::PreparedConfigurators;
    const PreparedConfigurators first{.dir = "/data/configurators", .stale = true};
    // The reader may reach wait() before or after the value is published; both ways must give the
    // first value.
    std::thread reader([&] { EXPECT_EQ(*cell->wait(), first); });
    writer.publish(first);
    writer.publish(PreparedConfigurators{.dir = "/other", .stale = false});
    reader.join();
  }
  // The outer dereference opens the Result, the inner one the optional that current() answers.
  EXPECT_EQ(**cell->current(), (configurators::embedded::PreparedConfigurators{.dir = "/data/configurators", .stale = true}));

  // A publisher that goes away unused must still end the preparation; otherwise wait() below would
  // block for good.
  auto dropped = std::make_shared<app::ConfiguratorsPreparation>();
  { app::ConfiguratorsPublisher writer(dropped); }
  EXPECT_EQ(dropped->wait().error(),
            errors::CoreError(errors::ConfiguratorsExtractionFailed{.path = {}, .cause = "the folder preparation was interrupted"}));
}

}  // namespace
