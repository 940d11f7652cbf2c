// For command tests: a running application with the host's shared objects, calls through the real
// command table, the events it sent, and state.yaml written for the test.
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/strict.h"
#include "core/state/storage.h"
#include "desktop/lib/app.h"
#include "desktop/lib/dispatch.h"
#include "desktop/lib/setup.h"
#include "desktop/lib/task_start.h"

namespace test {

class CommandHarness {
 public:
  explicit CommandHarness(unsigned blocking_threads = 16)
      : app_([this](std::string_view name, const std::string& payload) { record(name, payload); }, 4,
             blocking_threads) {
    app::setup(app_);
  }

  app::App& app() { return app_; }

  // Starts a call; the future settles with its answer.
  std::future<app::Reply> start(const std::string& name, const nlohmann::json& args) {
    auto promise = std::make_shared<std::promise<app::Reply>>();
    auto future = promise->get_future();
    app::Invocation inv;
    inv.name = name;
    inv.args = *json_strict::from_value(args);
    inv.respond = [promise](app::Reply r) { promise->set_value(std::move(r)); };
    EXPECT_TRUE(app::dispatch_command(app_, std::move(inv))) << name;
    return future;
  }
  app::Reply call(const std::string& name, const nlohmann::json& args) { return start(name, args).get(); }
  // The answer parsed; fails the test when the call was rejected.
  nlohmann::json ok(const std::string& name, const nlohmann::json& args) {
    app::Reply r = call(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.json;
    return nlohmann::json::parse(r.json);
  }
  nlohmann::json error(const std::string& name, const nlohmann::json& args) {
    app::Reply r = call(name, args);
    EXPECT_FALSE(r.ok) << name << ": " << r.json;
    return nlohmann::json::parse(r.json);
  }

  // Runs a job on the application's runtime and waits for its end.
  void run(app::rt::Task<void> job) {
    std::promise<void> done;
    app_.runtime().spawn([](app::rt::Task<void> j, std::promise<void>& p) -> app::rt::Task<void> {
      co_await std::move(j);
      p.set_value();
    }(std::move(job), done));
    done.get_future().get();
  }

  // Waits until no task is queued or running.
  void wait_for_tasks() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app::active_task_count(app_) > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  void record(std::string_view name, const std::string& payload) {
    std::lock_guard lk(mu_);
    events_.emplace_back(std::string(name), nlohmann::json::parse(payload));
  }

  mutable std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  app::App app_;  // last: its jobs end before the event list goes
};

// Writes state.yaml in the test's data folder with these repositories (name, path) and answers its
// path.
inline std::filesystem::path write_state(const std::vector<state::RepoEntry>& repos, bool migration_seen = false) {
  auto path = state::state_path();
  EXPECT_TRUE(path.has_value());
  state::AppState s;
  s.repos = repos;
  s.config_packs_migration_seen = migration_seen;
  EXPECT_TRUE(state::write_state_file(*path, s).has_value());
  return *path;
}

inline state::RepoEntry repo_entry(std::string name, std::filesystem::path path) {
  state::RepoEntry e;
  e.name = std::move(name);
  e.path = std::move(path);
  return e;
}

}  // namespace test
