// For command and dispatch tests: a running application with the host's shared objects, calls through
// the real command table, the events it sent and the reconcile passes it was asked for, and
// state.yaml written for the test.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/strict.h"
#include "core/state/storage.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/task_start.h"
#include "desktop/policy_overrides/coordinator.h"
#include "desktop/startup/startup.h"
#include "desktop/tasks/task_manager.h"

namespace test {

// Arguments written as JSON text reach the command as written (key order, duplicates); a JSON value
// goes through the value reader.
template <class T>
concept JsonText = std::convertible_to<const T&, std::string_view> && !std::same_as<T, nlohmann::json>;

class CommandHarness {
 public:
  // Reconcile requests are only counted: no pass runs.
  explicit CommandHarness(unsigned workers = 4, unsigned blocking_threads = 16)
      : CommandHarness(std::nullopt, workers, blocking_threads) {}
  // With real reconcile passes under these options.
  explicit CommandHarness(std::optional<app::PolicyCoordinator::Options> policy, unsigned workers = 4,
                          unsigned blocking_threads = 16)
      : app_([this](std::string_view name, const std::string& payload) { record(name, payload); }, workers,
             blocking_threads) {
    if (!policy) policy = app::PolicyCoordinator::Options{.on_request = [this] { ++reconciles_; }};
    // Registered first, so the host's own registration keeps this one.
    app_.manage(std::make_shared<app::PolicyCoordinator>(std::move(*policy)));
    app::register_shared_objects(app_);
  }

  app::App& app() { return app_; }
  std::shared_ptr<tasks::TaskManager> tasks() { return app::task_manager(app_); }

  // Starts a call; the future settles with its answer.
  std::future<app::Reply> start(std::string_view name) { return start(name, "{}"); }
  template <JsonText Text>
  std::future<app::Reply> start(std::string_view name, const Text& args_json) {
    return dispatch(name, parsed(args_json));
  }
  std::future<app::Reply> start(std::string_view name, const nlohmann::json& args) {
    auto node = json_strict::from_value(args);
    if (!node) ADD_FAILURE() << "bad test arguments: " << args.dump();
    return dispatch(name, node ? std::move(*node) : json_strict::Node{});
  }

  app::Reply call(std::string_view name) { return start(name).get(); }
  template <JsonText Text>
  app::Reply call(std::string_view name, const Text& args_json) { return start(name, args_json).get(); }
  app::Reply call(std::string_view name, const nlohmann::json& args) { return start(name, args).get(); }

  // The answer of a call, or none when the name is not a command. A call that gets no answer within
  // a minute fails the test and answers none.
  std::optional<app::Reply> try_call(std::string_view name) { return try_call(name, "{}"); }
  template <JsonText Text>
  std::optional<app::Reply> try_call(std::string_view name, const Text& args_json) {
    auto future = send(name, parsed(args_json));
    if (!future) return std::nullopt;
    if (future->wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return std::nullopt;
    }
    return future->get();
  }

  // The answer of a call that must succeed, parsed: in the order it was written when the arguments
  // are text, as a plain JSON value when they are a value.
  nlohmann::ordered_json ok(std::string_view name) { return answer<nlohmann::ordered_json>(name, call(name)); }
  template <JsonText Text>
  nlohmann::ordered_json ok(std::string_view name, const Text& args_json) {
    return answer<nlohmann::ordered_json>(name, call(name, args_json));
  }
  nlohmann::json ok(std::string_view name, const nlohmann::json& args) {
    return answer<nlohmann::json>(name, call(name, args));
  }

  // The rejection of a call that must fail, parsed.
  nlohmann::json error(std::string_view name) { return rejection(name, call(name)); }
  template <JsonText Text>
  nlohmann::json error(std::string_view name, const Text& args_json) { return rejection(name, call(name, args_json)); }
  nlohmann::json error(std::string_view name, const nlohmann::json& args) { return rejection(name, call(name, args)); }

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

  // The events sent so far: name and payload as sent.
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lk(mu_);
    return events_;
  }

  // How many reconcile passes were asked for so far (counting harness only).
  int reconcile_count() const { return reconciles_.load(); }

 private:
  template <JsonText Text>
  static json_strict::Node parsed(const Text& args_json) {
    auto node = json_strict::parse(std::string_view(args_json));
    if (!node) ADD_FAILURE() << "bad test arguments: " << node.error().with_position();
    return node ? std::move(*node) : json_strict::Node{};
  }
  // Sends a call; none when the name is not a command.
  std::optional<std::future<app::Reply>> send(std::string_view name, json_strict::Node args) {
    auto promise = std::make_shared<std::promise<app::Reply>>();
    auto future = promise->get_future();
    app::Invocation inv;
    inv.name = std::string(name);
    inv.args = std::move(args);
    inv.respond = [promise](app::Reply r) { promise->set_value(std::move(r)); };
    if (!app::dispatch_command(app_, std::move(inv))) return std::nullopt;
    return future;
  }
  std::future<app::Reply> dispatch(std::string_view name, json_strict::Node args) {
    auto future = send(name, std::move(args));
    EXPECT_TRUE(future) << name;
    if (future) return std::move(*future);
    std::promise<app::Reply> refused;
    refused.set_value(app::Reply{false, "\"no such command\""});
    return refused.get_future();
  }
  template <class Json>
  static Json answer(std::string_view name, const app::Reply& r) {
    EXPECT_TRUE(r.ok) << name << " rejected: " << r.json;
    return Json::parse(r.json);
  }
  static nlohmann::json rejection(std::string_view name, const app::Reply& r) {
    EXPECT_FALSE(r.ok) << name << " answered: " << r.json;
    return nlohmann::json::parse(r.json);
  }
  void record(std::string_view name, const std::string& payload) {
    std::lock_guard lk(mu_);
    events_.emplace_back(std::string(name), payload);
  }

  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::atomic<int> reconciles_{0};
  app::App app_;  // last: its jobs end before the records go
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

// The task's snapshot once no task is active any more.
inline nlohmann::json task_when_done(CommandHarness& h, std::uint64_t id) {
  h.wait_for_tasks();
  return h.ok("get_task", {{"taskId", id}});
}

// The payloads of the task's kept events, in order.
inline std::vector<nlohmann::json> task_payloads(CommandHarness& h, std::uint64_t id) {
  std::vector<nlohmann::json> out;
  const nlohmann::json page = h.ok("get_task_events", {{"taskId", id}, {"afterSeq", 0}});
  for (const auto& e : page["events"]) out.push_back(e["payload"]);
  return out;
}

// The same payloads, each as its own compact text in the key order the window receives.
inline std::vector<std::string> task_payload_texts(CommandHarness& h, std::uint64_t id) {
  std::vector<std::string> out;
  const auto page = h.ok("get_task_events", R"({"taskId":)" + std::to_string(id) + R"(,"afterSeq":0})");
  for (const auto& e : page["events"]) out.push_back(e["payload"].dump());
  return out;
}

}  // namespace test
