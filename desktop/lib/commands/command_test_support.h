// Test helper: an application handle with the shared objects the commands take, calls through the
// real dispatch, and the events it sent.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/strict.h"
#include "desktop/lib/app.h"
#include "desktop/lib/dispatch.h"
#include "desktop/lib/locks.h"
#include "desktop/tasks/app_event_sink.h"
#include "desktop/tasks/task_manager.h"

namespace app::testing {

class CommandHarness {
 public:
  CommandHarness() {
    app.manage(std::make_shared<StateLock>());
    app.manage(tasks::TaskManager::create(tasks::make_app_event_sink(app)));
  }

  std::shared_ptr<tasks::TaskManager> tasks() const { return app.state<tasks::TaskManager>(); }

  // Starts a call; the future settles with its reply.
  std::future<Reply> start(std::string_view name, std::string_view args_json = "{}") {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto done = promise->get_future();
    Invocation inv;
    inv.name = std::string(name);
    auto node = json_strict::parse(args_json);
    if (!node) ADD_FAILURE() << "bad test arguments: " << node.error().with_position();
    else inv.args = std::move(*node);
    inv.respond = [promise](Reply r) { promise->set_value(std::move(r)); };
    if (!dispatch_command(app, std::move(inv))) promise->set_value(Reply{false, "\"no such command\""});
    return done;
  }
  Reply call(std::string_view name, std::string_view args_json = "{}") { return start(name, args_json).get(); }
  // The answer of a call that must succeed, as a JSON value.
  nlohmann::ordered_json ok(std::string_view name, std::string_view args_json = "{}") {
    Reply r = call(name, args_json);
    EXPECT_TRUE(r.ok) << name << " rejected: " << r.json;
    return nlohmann::ordered_json::parse(r.json);
  }
  // The rejection of a call that must fail, as a JSON value.
  nlohmann::json error(std::string_view name, std::string_view args_json = "{}") {
    Reply r = call(name, args_json);
    EXPECT_FALSE(r.ok) << name << " answered: " << r.json;
    return nlohmann::json::parse(r.json);
  }

  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;

 public:
  App app{[this](std::string_view name, const std::string& payload) {
    std::lock_guard lk(mu_);
    events_.emplace_back(std::string(name), payload);
  }};
};

}  // namespace app::testing
