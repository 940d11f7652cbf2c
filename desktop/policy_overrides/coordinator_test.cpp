/*
 * Exercises the policy coordinator through a real application, with state.yaml and the data folder
 * placed in a temporary directory. The tests steer a pass by holding the lock of its clone: they
 * wait for a log line that shows how far the pass has come, act while it is blocked, then release
 * the lock and wait for idleness. Results are checked in three places: the events sent, the
 * current status record and the count of logged passes.
 */
#include "desktop/policy_overrides/coordinator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/files/lock_file.h"
#include "core/policy_overrides/apply_fixture.h"
#include "core/state/storage.h"
#include "desktop/host/app.h"
#include "desktop/host/locks.h"
#include "desktop/host/task_start.h"
#include "desktop/policy_overrides/reconcile.h"
#include "desktop/policy_overrides/request_reconcile.h"
#include "desktop/startup/startup.h"
#include "desktop/tasks/task_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace po = policy_overrides;
using nlohmann::json;
using namespace std::chrono_literals;

using policy_overrides::test_support::repo_entry;

// Call this once a Coordinated exists, since that object points LOCALAPPDATA at the test's own
// folder and the state path is resolved here. A failed ASSERT leaves this function but not the
// calling test.
void settings(std::vector<state::RepoEntry> repos) {
  auto s = state::default_app_state();
  s.repos = std::move(repos);
  auto path = state::state_path();
  ASSERT_TRUE(path);
  ASSERT_TRUE(state::write_state_file(*path, s));
}

// The pass's own debug lines, in order.
struct PassLog {
  // Capturing begins with the construction of this object, so it has to exist before the request
  // whose lines are counted.
  test::LogCapture capture{*logging::Filter::parse("korvane_manager_lib::policy_overrides=debug")};
  int count(std::string_view message) const {
    const std::string text = capture.text();
    int n = 0;
    for (auto at = text.find(message); at != std::string::npos; at = text.find(message, at + 1)) ++n;
    return n;
  }
  // `n` is a total since capturing began, not a number of new lines. After 60 seconds the answer
  // is false, so a stuck pass fails the test instead of hanging it.
  bool wait_for(std::string_view message, int n) const {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (count(message) < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // No pass starts before the one before it has finished.
  bool one_at_a_time() const {
    // Replays the log as a counter: start, finish, start, finish ends at 0, while start, start
    // reaches 2 and fails at once. The final check also refuses a pass that has not logged its
    // end.
    std::istringstream lines(capture.text());
    int open = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("policy reconcile pass started") != std::string::npos && ++open > 1) return false;
      if (line.find("policy reconcile pass finished") != std::string::npos) --open;
    }
    return open == 0;
  }
};

// An application with the host's shared objects and a data folder of its own; records the policy
// status events.
class Coordinated {
 public:
  explicit Coordinated(app::PolicyCoordinator::Options options = {}) {
    app_.manage(coordinator_ = std::make_shared<app::PolicyCoordinator>(std::move(options)));
    app::register_shared_objects(app_);
    // This is the folder that the application derives from LOCALAPPDATA, which is set to the
    // temporary directory.
    fs::create_directories(local_ / "KorvaneManager");
  }
  app::App& app() { return app_; }
  app::PolicyCoordinator& coordinator() { return *coordinator_; }
  void request() { app::policy_overrides::request_reconcile(app_); }

  // Waits until no reconcile task is left and its last event has gone out.
  bool wait_idle() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      // The flags alone are not enough, because the last event may still be on its way when they
      // drop. An empty event list does not count as idle either, so a pass that has yet to report
      // is waited for.
      if (!coordinator_->running.load() && !coordinator_->pending.load()) {
        auto e = events();
        if (!e.empty() && e.back()["checking"] == false) return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // Answers a copy taken under the mutex, since jobs may add events from other threads meanwhile.
  std::vector<json> events() {
    std::lock_guard lk(mu_);
    return sent_;
  }
  // The record goes through the production writer, so the tests compare the JSON form rather than
  // the C++ fields.
  json status() {
    std::string text;
    EXPECT_TRUE(app::policy_overrides::write_policy_statuses(coordinator_->status(), text));
    return json::parse(text);
  }
  // The lock of a repository folder, taken by the test.
  app::rt::AsyncMutex::Guard hold(const fs::path& repo) {
    // Trying instead of waiting makes a lock that is already taken fail the test rather than block
    // it.
    auto guard = app_.state<app::RepoLocks>()->lock_for(repo)->try_lock();
    EXPECT_TRUE(guard.owns());
    return guard;
  }

 private:
  // The order of these members matters: the environment needs the temporary folder's path, and the
  // application comes last so that it is destroyed first, while the event list, its mutex and the
  // folder still exist.
  test::TempDir local_;
  test::ScopedEnv env_{"LOCALAPPDATA", local_.path().c_str()};
  std::mutex mu_;
  std::vector<json> sent_;
  std::shared_ptr<app::PolicyCoordinator> coordinator_;
  app::App app_{[this](std::string_view name, const std::string& payload) {
                  // Other events, such as those of tasks, are dropped, so an empty list means that
                  // no policy status was sent.
                  if (name != app::policy_overrides::kStatusEvent) return;
                  std::lock_guard lk(mu_);
                  sent_.push_back(json::parse(payload));
                },
                4, 8};
};

json applied_entry(const fs::path& path, const std::string& name) {
  return {{"repo_path", path.string()},
          {"repo_name", name},
          {"status", {{"state", "applied"}, {"reason", nullptr}, {"paths", json::array()}}},
          {"error", nullptr}};
}

// A pass under way over one registered clone: its inputs are loaded and it waits for the clone's
// lock, which the test holds.
class PassUnderWay : public ::testing::Test {
 protected:
  po::test_support::ApplyClone c{false};
  Coordinated a;
  PassLog log;
  // Declared last and so destroyed first: when a test stops early, the lock is released before the
  // application is torn down.
  app::rt::AsyncMutex::Guard guard;

  void SetUp() override {
    settings({repo_entry("a", c.path)});
    // The lock is taken before the request, so the pass cannot get beyond it. Once the log line
    // appears, the inputs have been read, and a request made from then on needs a further pass to
    // be honoured.
    guard = a.hold(c.path);
    a.request();
    ASSERT_TRUE(log.wait_for("policy reconcile inputs loaded", 1));
  }
};

// Both requests arrive while the first pass is blocked and share one follow-up, which makes two
// passes in all instead of three.
TEST_F(PassUnderWay, TwoRequestsGiveExactlyOneMorePass) {
  a.request();
  a.request();
  guard.unlock();
  ASSERT_TRUE(a.wait_idle());
  EXPECT_EQ(log.count("policy reconcile pass started"), 2);
  EXPECT_TRUE(log.one_at_a_time());

  // checking, the first pass's result, nothing for the identical second one, checking done.
  const json entries = json::array({applied_entry(c.path, "a")});
  EXPECT_EQ(a.events(), (std::vector<json>{
                            {{"version", 1}, {"checking", true}, {"repos", json::array()}, {"error", nullptr}},
                            {{"version", 2}, {"checking", true}, {"repos", entries}, {"error", nullptr}},
                            {{"version", 3}, {"checking", false}, {"repos", entries}, {"error", nullptr}},
                        }));
}

TEST_F(PassUnderWay, ManyRequestsFromManyThreadsAreCoalesced) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) a.request();
    });
  // Joining before the unlock ensures that all 800 requests are made while the test still holds
  // the clone's lock.
  for (auto& t : threads) t.join();
  // This has to be counted before the unlock, after which the next pass may start at any moment.
  const int before_release = log.count("policy reconcile pass started");
  guard.unlock();
  ASSERT_TRUE(a.wait_idle());
  const int passes = log.count("policy reconcile pass started");
  EXPECT_EQ(before_release, 1);
  // A pass started after the last request, and the requests were coalesced.
  EXPECT_GE(passes, 2);
  EXPECT_LE(passes, 3);
  EXPECT_TRUE(log.one_at_a_time());
}

// The clone's repository lock in this process, or its lock file that another process on the data
// folder holds while it changes the clone.
TEST(PolicyCoordinator, ALockHeldPastTheBoundGivesRepoBusy) {
  for (const bool across_processes : {false, true}) {
    SCOPED_TRACE(across_processes ? "lock file" : "repository lock");
    po::test_support::ApplyClone c(false);
    // The short bound replaces the default of ten seconds, so the pass gives up on the lock
    // quickly.
    Coordinated a({.lock_bound = 200ms});
    settings({repo_entry("a", c.path)});
    // Both holders start out empty and each round fills one of them, so the checks and the release
    // below serve both cases.
    app::rt::AsyncMutex::Guard guard;
    std::optional<files::LockFile> other;
    if (across_processes) {
      const fs::path data = *state::data_dir();
      auto taken = files::LockFile::take(
          app::policy_overrides::clone_lock_file(data / po::kRecoveryIndexFile, {.path = c.path}), std::nullopt);
      ASSERT_TRUE(taken && *taken);
      other = std::move(*taken);
    } else {
      guard = a.hold(c.path);
    }
    a.request();
    ASSERT_TRUE(a.wait_idle());
    EXPECT_EQ(a.status()["repos"],
              json::array({{{"repo_path", c.path.string()},
                            {"repo_name", "a"},
                            {"status", {{"state", "pending"}, {"reason", "repo_busy"}, {"paths", {c.path.string()}}}},
                            {"error", nullptr}}}));
    // Nothing was changed meanwhile.
    EXPECT_FALSE(fs::exists(c.record_file));
    // With the lock free again, a new request must reach "applied", which shows that a busy result
    // does not stick to the clone.
    if (guard.owns()) guard.unlock();
    other.reset();
    a.request();
    ASSERT_TRUE(a.wait_idle());
    EXPECT_EQ(a.status()["repos"], json::array({applied_entry(c.path, "a")}));
  }
}

TEST(PolicyCoordinator, ARepositoryRegisteredBeforeTheCloneStepKeepsThePreviousEntry) {
  po::test_support::ApplyClone c;
  Coordinated a;
  settings({repo_entry("a", c.path)});
  // The log starts before the first request, so the totals below include that first pass.
  PassLog log;
  a.request();
  ASSERT_TRUE(a.wait_idle());
  EXPECT_EQ(a.status()["repos"], json::array({applied_entry(c.path, "a")}));

  auto guard = a.hold(c.path);
  a.request();
  // The first pass logged this line once already, so the second occurrence means that the blocked
  // pass has loaded the old settings and the change below comes too late for it.
  ASSERT_TRUE(log.wait_for("policy reconcile inputs loaded", 2));
  // The linked worktree's lock is not among those the pass waits for.
  settings({repo_entry("a", c.path), repo_entry("b", c.linked_wt.path)});
  guard.unlock();
  ASSERT_TRUE(a.wait_idle());
  // The test made two requests, yet three passes are expected: the one that meets the changed
  // registration is followed by another, which reads the new settings.
  EXPECT_EQ(log.count("policy reconcile pass started"), 3);
  EXPECT_EQ(a.status()["repos"], json::array({applied_entry(c.linked_wt.path, "b")}));
  // The kept entry was the previous one: no record with another entry or none went out between.
  for (const json& e : a.events()) {
    // Records sent before the first result have no entries and say nothing about the kept one.
    if (e["repos"].empty()) continue;
    EXPECT_EQ(e["repos"][0]["status"]["state"], "applied") << e;
  }
}

TEST(PolicyCoordinator, NoDataFolderIsTheTopLevelError) {
  Coordinated a;
  // All three variables are cleared because the data folder falls back from one to the next. Being
  // declared after `a`, they are restored before the environment that `a` set.
  test::ScopedEnv local("LOCALAPPDATA", nullptr), xdg("XDG_DATA_HOME", nullptr), home("HOME", nullptr);
  a.request();
  ASSERT_TRUE(a.wait_idle());
  EXPECT_EQ(a.status(), (json{{"version", 3},
                              {"checking", false},
                              {"repos", json::array()},
                              {"error", {{"code", "io"}, {"context", "resolve state.yaml"}, {"cause", "LOCALAPPDATA is not set"}}}}));
}

TEST(PolicyCoordinator, TaskEndsAskForAPassExceptTheCleaningAndConfiguratorKinds) {
  po::test_support::ApplyClone c(false);
  Coordinated a;
  settings({repo_entry("a", c.path)});
  auto tm = app::task_manager(a.app());
  // These tasks have no body; finishing the handle directly is enough to trigger what follows a
  // task's end.
  tm->create_task(tasks::kind::ApplyConfigurator{.configurator_name = "x", .target_repo_names = {"a"}}, false)
      .finish(tasks::TaskStatus::Completed, nullptr, std::nullopt);
  tm->create_task(tasks::kind::ExportWorktree{}, false).finish(tasks::TaskStatus::Failed, nullptr, std::nullopt);
  // Nothing signals that a pass was not asked for, so the test allows 100 ms for one to show
  // itself.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(a.events().empty());
  EXPECT_FALSE(fs::exists(c.record_file));

  // Even a cancelled clone task leads to a pass, while the completed and failed tasks above did
  // not: the kind decides here, not the outcome.
  tm->create_task(tasks::kind::CloneRepo{.url = "u", .name = std::nullopt}, false)
      .finish(tasks::TaskStatus::Cancelled, nullptr, std::nullopt);
  ASSERT_TRUE(a.wait_idle());
  EXPECT_EQ(a.status()["repos"], json::array({applied_entry(c.path, "a")}));
}

}  // namespace
