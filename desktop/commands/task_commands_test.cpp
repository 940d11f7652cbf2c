/*
 * Calls the task commands through a command harness while the tests create and finish tasks
 * directly on the same task manager. Most tests compare the JSON answer with the manager's
 * snapshot and the number of task-update events, so that a silent change or a needless
 * announcement shows. The two kill tests run real processes through RunningChild, which fills the
 * task's child cell from another thread; they must wait for the grandchild's pid before they send
 * the command. The process checks read /proc and so need Linux.
 */
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/platform/process.h"
#include "desktop/host/command_test_harness.h"

namespace {

using test::CommandHarness;
using nlohmann::json;
using tasks::TaskStatus;

tasks::TaskKind some_kind() { return tasks::kind::CloneRepo{"https://example.com/r.git", std::nullopt}; }

// Tests take this count before a command and compare it afterwards, since creating and finishing
// tasks may announce updates too.
int count_updates(CommandHarness& h) {
  int n = 0;
  for (const auto& [name, payload] : h.events()) n += name == "task-update";
  return n;
}

// True once the process is gone or a zombie.
bool process_ended(std::uint32_t pid) {
  // At most 500 tries 10 ms apart, so about five seconds before the process is taken to be still
  // running.
  for (int i = 0; i < 500; ++i) {
    // Opened anew in each round to get the current state; once the process is gone the file cannot
    // be opened and text stays empty.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in parentheses may itself hold spaces or parentheses, so the last one is searched
    // for. In "12 (sleep) Z 1" it is at index 9 and the state letter at 11.
    auto close = text.rfind(')');
    if (text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A child run for a task body: a shell that leads its group and a grandchild that left it, both
// sleeping; answers the grandchild's pid once both run.
struct RunningChild {
  // The thread uses this member through the captured this pointer, so the object must stay in
  // place while the thread runs. outcome is declared later and destroyed first, and its destructor
  // waits for the thread, so the promise outlives its use.
  std::promise<std::uint32_t> grandchild;
  std::future<platform::process::Outcome> outcome;

  explicit RunningChild(platform::ChildCell* cell) {
    outcome = std::async(std::launch::async, [this, cell] {
      platform::process::Command c;
      c.program = "sh";
      // setsid gives the first sleep its own session and group, so killing the shell's group would
      // miss it. echo prints its pid as the first line, and exec turns the shell into the second
      // sleep under the same pid.
      c.args = {"-c", "setsid sleep 300 & echo $!; exec sleep 300"};
      // Far below the 300 seconds of sleep, so a kill that fails ends in a timeout and does not
      // hang the test.
      c.time_limit = std::chrono::seconds(30);
      c.child_cell = cell;
      bool told = false;
      c.out.on_line = [&](std::string_view line) {
        // Only the first line is used: setting a promise twice throws.
        if (!told) grandchild.set_value(static_cast<std::uint32_t>(std::stoul(std::string(line))));
        told = true;
      };
      auto r = platform::process::run(c);
      // Without this a shell that fails to start would leave the test waiting forever; the tests
      // reject pid 0.
      if (!told) grandchild.set_value(0);
      return r ? *r : platform::process::Outcome{};
    });
  }
};

// Id 7 was never created. Commands that act on it or fetch it answer null, and nothing is
// announced.
TEST(TaskCommands, WithoutTasks) {
  CommandHarness h;
  EXPECT_EQ(h.call("list_tasks").json, "[]");
  EXPECT_EQ(h.call("kill_active_task_processes").json, "null");
  EXPECT_EQ(h.call("get_task", R"({"taskId":7})").json, "null");
  EXPECT_EQ(h.call("get_task_events", R"({"taskId":7,"afterSeq":0})").json, R"({"events":[],"dropped_events":0})");
  EXPECT_EQ(h.call("dismiss_task", R"({"taskId":7})").json, "null");
  EXPECT_EQ(h.call("cancel_task", R"({"taskId":7})").json, "null");
  EXPECT_TRUE(h.events().empty());
}

// Missing, negative, text and fractional values are all refused. The error is a JSON string, hence
// the escaped quote at the start.
TEST(TaskCommands, ArgumentsMustBeUnsignedIntegers) {
  CommandHarness h;
  for (const char* args : {"{}", R"({"taskId":-1})", R"({"taskId":"1"})", R"({"taskId":1.5})"}) {
    app::Reply r = h.call("get_task", args);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.json.starts_with("\"invalid args `taskId` for command `get_task`: ")) << r.json;
  }
  app::Reply r = h.call("get_task_events", R"({"taskId":1})");
  EXPECT_TRUE(r.json.starts_with("\"invalid args `afterSeq` for command `get_task_events`: ")) << r.json;
}

TEST(TaskCommands, ListAndGetAnswerSnapshotsByAscendingId) {
  CommandHarness h;
  auto tm = h.tasks();
  auto a = tm->create_task(some_kind(), true);
  auto b = tm->create_task(some_kind(), false);
  b.mark_running();
  auto list = h.ok("list_tasks");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], a.id());
  EXPECT_EQ(list[1]["id"], b.id());
  EXPECT_EQ(list[1]["status"], "running");
  EXPECT_EQ(h.ok("get_task", json{{"taskId", b.id()}}.dump()).dump(), list[1].dump());
  a.finish(TaskStatus::Completed, nullptr, std::nullopt);
  b.finish(TaskStatus::Completed, nullptr, std::nullopt);
}

// 2000 of 2500 events remain: number 1 and the latest 1999, which are 502 to 2500. The 500 dropped
// are 2 to 501.
TEST(TaskCommands, EventsKeepTheFirstAndTheLatestWithTheDroppedCount) {
  CommandHarness h;
  auto tm = h.tasks();
  auto t = tm->create_task(some_kind(), false);
  for (int i = 1; i <= 2500; ++i) t.push_event(json{{"type", "log"}, {"n", i}});
  auto page = h.ok("get_task_events", json{{"taskId", t.id()}, {"afterSeq", 0}}.dump());
  ASSERT_EQ(page["events"].size(), 2000u);
  EXPECT_EQ(page["dropped_events"], 500);
  // The payload comes back with n before type because the json object sorts its keys.
  EXPECT_EQ(page["events"][0].dump(), R"({"task_id":1,"seq":1,"payload":{"n":1,"type":"log"}})");
  EXPECT_EQ(page["events"][1]["seq"], 502);
  EXPECT_EQ(page["events"][1999]["seq"], 2500);

  page = h.ok("get_task_events", json{{"taskId", t.id()}, {"afterSeq", 2498}}.dump());
  ASSERT_EQ(page["events"].size(), 2u);
  EXPECT_EQ(page["events"][0]["seq"], 2499);
  // A cursor at the last number or beyond it gives an empty page, still with the dropped count.
  for (std::uint64_t after : {2500u, 9999u}) {
    EXPECT_EQ(h.call("get_task_events", json{{"taskId", t.id()}, {"afterSeq", after}}.dump()).json,
              R"({"events":[],"dropped_events":500})");
  }
  t.finish(TaskStatus::Completed, nullptr, std::nullopt);
}

TEST(TaskCommands, DismissForgetsOnlyEndedTasks) {
  CommandHarness h;
  auto tm = h.tasks();
  auto running = tm->create_task(some_kind(), true);
  running.mark_running();
  auto failed = tm->create_task(some_kind(), true);
  failed.finish(TaskStatus::Failed, nullptr, errors::CoreError(errors::Internal{.context = "x", .cause = "y"}));
  const int updates = count_updates(h);
  // In order: a running task, which stays, an ended one, which goes, and the same id again, now
  // unknown. All three answer null and none is announced.
  for (auto id : {running.id(), failed.id(), failed.id()})
    EXPECT_EQ(h.call("dismiss_task", json{{"taskId", id}}.dump()).json, "null");
  auto list = h.ok("list_tasks");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], running.id());
  EXPECT_EQ(h.call("get_task", json{{"taskId", failed.id()}}.dump()).json, "null");
  EXPECT_EQ(count_updates(h), updates);
  running.finish(TaskStatus::Completed, nullptr, std::nullopt);
}

TEST(TaskCommands, CancelFlagsACancellableActiveTaskAndAnnouncesIt) {
  CommandHarness h;
  auto tm = h.tasks();
  auto fixed = tm->create_task(some_kind(), false);
  auto queued = tm->create_task(some_kind(), true);
  const int updates = count_updates(h);

  EXPECT_EQ(h.call("cancel_task", json{{"taskId", fixed.id()}}.dump()).json, "null");
  EXPECT_FALSE(fixed.cancel_requested());
  EXPECT_EQ(tm->snapshot(fixed.id())->version, 1u);
  EXPECT_EQ(count_updates(h), updates);

  // A repeated cancel counts as a change: the version goes from 1 to 2 and then 3, with one update
  // each time. The status stays queued, because the flag is only a request.
  for (std::uint64_t round = 1; round <= 2; ++round) {
    EXPECT_EQ(h.call("cancel_task", json{{"taskId", queued.id()}}.dump()).json, "null");
    auto snap = tm->snapshot(queued.id());
    EXPECT_TRUE(snap->cancel_requested);
    EXPECT_EQ(snap->version, 1 + round);
    EXPECT_EQ(snap->status, TaskStatus::Queued);
    EXPECT_TRUE(queued.cancel_requested());
    EXPECT_EQ(count_updates(h), updates + static_cast<int>(round));
  }
  auto last = h.events().back();
  EXPECT_EQ(last.first, "task-update");
  EXPECT_EQ(json::parse(last.second)["cancel_requested"], true);

  // An ended task is left alone.
  queued.finish(TaskStatus::Cancelled, nullptr, std::nullopt);
  const int after_end = count_updates(h);
  h.call("cancel_task", json{{"taskId", queued.id()}}.dump());
  EXPECT_EQ(count_updates(h), after_end);
  fixed.finish(TaskStatus::Completed, nullptr, std::nullopt);
}

TEST(TaskCommands, CancelEndsTheRecordedChildWithItsDescendants) {
  CommandHarness h;
  auto t = h.tasks()->create_task(some_kind(), true);
  t.mark_running();
  RunningChild child(t.child_cell().get());
  // Waiting for the pid ensures that both processes exist and the cell is filled before the cancel
  // is sent.
  std::uint32_t grandchild = child.grandchild.get_future().get();
  ASSERT_NE(grandchild, 0u);
  EXPECT_NE(t.child_cell()->load(), 0u);

  EXPECT_EQ(h.call("cancel_task", json{{"taskId", t.id()}}.dump()).json, "null");
  auto outcome = child.outcome.get();
  EXPECT_EQ(outcome.signal, SIGKILL);
  // Tells the cancel apart from the 30 second limit, which could also end the child.
  EXPECT_FALSE(outcome.timed_out);
  // The grandchild left the group, so it ends only if the kill follows descendants and not just
  // the group.
  EXPECT_TRUE(process_ended(grandchild));
  // Reaped: the cell is empty, so a later cancel only flags the task again.
  EXPECT_EQ(t.child_cell()->load(), 0u);
  EXPECT_EQ(h.call("cancel_task", json{{"taskId", t.id()}}.dump()).json, "null");
  t.finish(TaskStatus::Cancelled, nullptr, std::nullopt);
}

TEST(TaskCommands, KillEndsTheChildrenOfActiveTasksOnly) {
  CommandHarness h;
  auto tm = h.tasks();
  auto done = tm->create_task(some_kind(), false);
  done.finish(TaskStatus::Completed, nullptr, std::nullopt);
  auto running = tm->create_task(some_kind(), false);  // not cancellable: it plays no part here
  running.mark_running();
  RunningChild child(running.child_cell().get());
  std::uint32_t grandchild = child.grandchild.get_future().get();
  ASSERT_NE(grandchild, 0u);
  // Taken after the child runs, to show that the kill leaves the task's version, flag and events
  // untouched.
  const auto version = tm->snapshot(running.id())->version;
  const int updates = count_updates(h);

  EXPECT_EQ(h.call("kill_active_task_processes").json, "null");
  EXPECT_EQ(child.outcome.get().signal, SIGKILL);
  EXPECT_TRUE(process_ended(grandchild));
  auto snap = tm->snapshot(running.id());
  EXPECT_EQ(snap->version, version);
  EXPECT_FALSE(snap->cancel_requested);
  EXPECT_FALSE(running.cancel_requested());
  EXPECT_EQ(count_updates(h), updates);
  running.finish(TaskStatus::Failed, nullptr, errors::CoreError(errors::Internal{.context = "x", .cause = "killed"}));
}

}  // namespace
