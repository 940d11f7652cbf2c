// Test helpers (header only, used by *_test.cpp): an application whose events and reconcile
// requests are recorded, and a call through the real dispatcher that waits for its answer.
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/strict.h"
#include "core/logging.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/startup/startup.h"

namespace test {

// A log output that keeps the JSON lines it receives.
struct LogLines : logging::Output {
  std::mutex mu;
  std::vector<std::string> lines;
  void write_line(std::string line) override {
    std::lock_guard lk(mu);
    lines.push_back(std::move(line));
  }
};

struct RecordedEvent {
  std::string name;
  std::string payload;
};

class RecordingApp {
 public:
  explicit RecordingApp(unsigned workers = 2, unsigned blocking = 4)
      : app([this](std::string_view name, const std::string& payload) {
          std::lock_guard lk(mu);
          events.push_back({std::string(name), payload});
        }, workers, blocking) {
    app::register_shared_objects(app);
    app.set_reconcile_pass([this](app::App&) {
      std::lock_guard lk(mu);
      ++reconciles;
    });
  }
  std::vector<RecordedEvent> recorded() {
    std::lock_guard lk(mu);
    return events;
  }
  int reconcile_count() {
    std::lock_guard lk(mu);
    return reconciles;
  }

  std::mutex mu;
  std::vector<RecordedEvent> events;
  int reconciles = 0;
  app::App app;  // last: its jobs end before the records go
};

// The reply of one call, or none when the name is not a command.
inline std::optional<app::Reply> call(app::App& a, const std::string& name, const std::string& args_json = "{}") {
  app::Invocation inv;
  inv.name = name;
  auto node = json_strict::parse(args_json);
  EXPECT_TRUE(node.has_value()) << args_json;
  if (node) inv.args = std::move(*node);
  auto promise = std::make_shared<std::promise<app::Reply>>();
  auto future = promise->get_future();
  inv.respond = [promise](app::Reply r) { promise->set_value(std::move(r)); };
  if (!app::dispatch_command(a, std::move(inv))) return std::nullopt;
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << name << " did not answer";
    return std::nullopt;
  }
  return future.get();
}

}  // namespace test
