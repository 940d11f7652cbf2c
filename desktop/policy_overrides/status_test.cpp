/*
 * Checks the status record at three levels: its exact JSON text, the rule for spending versions,
 * and delivery through a real application object and coordinator. StatusApp supplies the last of
 * these by collecting the emitted payloads, so that tests can compare them with the coordinator's
 * record and with the answer of the status command. The delivery tests cover publishing from many
 * threads at once and publishing from inside a listener.
 */
#include "desktop/policy_overrides/status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/host/app.h"
#include "desktop/host/command_test_harness.h"
#include "desktop/host/dispatch.h"
#include "desktop/policy_overrides/coordinator.h"

namespace {

namespace fs = std::filesystem;
namespace po = policy_overrides;
using app::policy_overrides::PolicyOverridesStatus;
using app::policy_overrides::RepoPolicyStatus;

RepoPolicyStatus entry(std::string path, std::optional<std::string> name = "repo") {
  return {.repo_path = std::move(path),
          .repo_name = std::move(name),
          .status = po::PolicyOutcome{.state = po::PolicyState::Applied},
          .error = {}};
}

std::string written(const PolicyOverridesStatus& record) {
  std::string out;
  auto ok = app::policy_overrides::write_policy_statuses(record, out);
  EXPECT_TRUE(ok) << ok.error();
  return out;
}

// An application whose event output records the policy status payloads in arrival order.
struct StatusApp {
  // Guards sent, because whichever publishing thread is currently draining the outbox runs the
  // event callback.
  std::mutex mu;
  std::vector<nlohmann::json> sent;
  std::function<void()> on_event;
  app::App app{[this](std::string_view name, const std::string& payload) {
    if (name != app::policy_overrides::kStatusEvent) return;
    {
      std::lock_guard lk(mu);
      sent.push_back(nlohmann::json::parse(payload));
    }
    // Called after mu is released, so a listener can use events() or publish without blocking on
    // this lock.
    if (on_event) on_event();
  }};
  std::shared_ptr<app::PolicyCoordinator> coordinator = std::make_shared<app::PolicyCoordinator>();
  StatusApp() { app.manage(coordinator); }
  std::vector<nlohmann::json> events() {
    std::lock_guard lk(mu);
    return sent;
  }
  std::string command() {
    // The failed default makes a command that never responds show up as an error. The reply is
    // captured by reference and read right after the dispatch, so the command has to answer before
    // dispatch_command returns.
    app::Reply reply{false, "no answer"};
    app::Invocation inv;
    inv.name = "get_policy_override_statuses";
    inv.args.type = json_strict::Node::Type::Object;
    inv.respond = [&](app::Reply r) { reply = std::move(r); };
    EXPECT_TRUE(app::dispatch_command(app, std::move(inv)));
    EXPECT_TRUE(reply.ok) << reply.json;
    return reply.json;
  }
};

TEST(PolicyStatus, BeforeAnyPassTheCommandAnswersVersionZero) {
  test::CommandHarness h;
  // Version 0 belongs to the default record; the first change that is published gets version 1.
  EXPECT_EQ(h.call("get_policy_override_statuses").json, R"({"version":0,"checking":false,"repos":[],"error":null})");
}

TEST(PolicyStatus, EntryFormsKeepEveryKeyInOrder) {
  PolicyOverridesStatus record{.version = 4, .checking = true, .repos = {}, .error = {}};
  record.repos.push_back(entry("/w/applied"));
  record.repos.push_back({.repo_path = "/w/busy",
                          .repo_name = "busy",
                          .status = po::PolicyOutcome{.paths = {"/w/busy"},
                                                      .state = po::PolicyState::Pending,
                                                      .reason = po::PolicyBlockReason::RepoBusy},
                          .error = {}});
  // A clone whose step failed has an error in place of a status, and this one has no name either;
  // the absent values must appear as null rather than lose their keys.
  record.repos.push_back({.repo_path = "/w/gone",
                          .repo_name = std::nullopt,
                          .status = std::nullopt,
                          .error = errors::Io{.context = "open", .cause = "gone"}});
  EXPECT_EQ(written(record),
            R"({"version":4,"checking":true,"repos":[)"
            R"({"repo_path":"/w/applied","repo_name":"repo","status":{"state":"applied","reason":null,"paths":[]},"error":null},)"
            R"({"repo_path":"/w/busy","repo_name":"busy","status":{"state":"pending","reason":"repo_busy","paths":["/w/busy"]},"error":null},)"
            R"({"repo_path":"/w/gone","repo_name":null,"status":null,"error":{"code":"io","context":"open","cause":"gone"}}],)"
            R"("error":null})");

  PolicyOverridesStatus failed{.version = 1, .checking = false, .repos = {},
                               .error = errors::Io{.context = "resolve state.yaml", .cause = "LOCALAPPDATA is not set"}};
  EXPECT_EQ(written(failed),
            R"({"version":1,"checking":false,"repos":[],"error":{"code":"io","context":"resolve state.yaml","cause":"LOCALAPPDATA is not set"}})");

  // The byte 0xff cannot occur in UTF-8. The failure comes before anything is appended, so the
  // output string stays empty.
  PolicyOverridesStatus bad;
  bad.repos.push_back(entry("/w/\xff"));
  std::string out;
  EXPECT_FALSE(app::policy_overrides::write_policy_statuses(bad, out));
  EXPECT_EQ(out, "");
}

TEST(PolicyStatus, OnlyAChangeSpendsAVersion) {
  PolicyOverridesStatus current;
  // The 77 must be ignored: the version sent is the current 0 plus 1.
  PolicyOverridesStatus next{.version = 77, .checking = true, .repos = {}, .error = {}};
  auto sent = app::policy_overrides::replace_status(current, next);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->version, 1u);
  EXPECT_EQ(current.version, 1u);
  // Only the version differs from the current record now, so this is no change. The entry added
  // further down is one, and takes version 2.
  next.version = 0;
  EXPECT_FALSE(app::policy_overrides::replace_status(current, next));
  EXPECT_EQ(current.version, 1u);
  next.repos.push_back(entry("/w/a"));
  EXPECT_EQ(app::policy_overrides::replace_status(current, next)->version, 2u);
  EXPECT_EQ(current.repos.size(), 1u);
}

// Every publish carries its own thread and index in the path, so no two records are equal and none
// is dropped: 8 threads times 125 give 1000 events, with versions 1 to 1000 in arrival order.
TEST(PolicyStatus, ConcurrentPublishesArriveWithConsecutiveVersions) {
  StatusApp s;
  constexpr int kThreads = 8, kEach = 125;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        app::policy_overrides::publish_pass_result(s.app, std::nullopt,
                                                   {entry("/w/" + std::to_string(t) + "/" + std::to_string(i))});
    });
  // A publish may return while its record is still queued, but the thread sending for it is one of
  // these, so after the joins everything has been delivered.
  for (auto& t : threads) t.join();
  auto events = s.events();
  ASSERT_EQ(events.size(), std::size_t{kThreads * kEach});
  for (std::size_t i = 0; i < events.size(); ++i) ASSERT_EQ(events[i]["version"], i + 1) << i;
  // The last record once more: nothing is sent and no version is spent.
  const auto last = s.coordinator->status();
  // publish_pass_result sets checking to true and no error, as the last record has, so passing the
  // same entries rebuilds it exactly.
  app::policy_overrides::publish_pass_result(s.app, std::nullopt, last.repos);
  EXPECT_EQ(s.events().size(), events.size());
  EXPECT_EQ(s.coordinator->status().version, last.version);
  EXPECT_EQ(nlohmann::json::parse(s.command()), events.back());
}

// Everything here runs on one thread, so a lock held across the emit would hang the test rather
// than fail it.
TEST(PolicyStatus, AListenerMayCallBackIntoTheStatus) {
  StatusApp s;
  std::vector<std::string> answers;
  bool republished = false;
  s.on_event = [&] {
    // Asked before the second publish, so the first answer is version 1. The nested publish only
    // queues version 2; the outer send loop delivers it once this listener returns, and the
    // listener then runs again and reads 2.
    answers.push_back(s.command());
    if (!republished) {
      republished = true;
      app::policy_overrides::publish_pass_result(s.app, std::nullopt, {entry("/w/from-listener")});
    }
  };
  app::policy_overrides::publish_pass_result(s.app, std::nullopt, {entry("/w/first")});
  // The outer publish returns only after its send loop has emptied the outbox, so both events are
  // already here.
  auto events = s.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["version"], 1);
  EXPECT_EQ(events[0]["repos"][0]["repo_path"], "/w/first");
  EXPECT_EQ(events[1]["version"], 2);
  EXPECT_EQ(events[1]["repos"][0]["repo_path"], "/w/from-listener");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(answers[0])["version"], 1);
  EXPECT_EQ(nlohmann::json::parse(answers[1])["version"], 2);
}

}  // namespace
