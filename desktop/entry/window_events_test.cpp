/*
 * Exercises the window hooks without a display. The close guard runs against a real TaskManager,
 * with a recorder standing where the window would receive events. The second start goes through
 * the real single-instance hand-over in a temporary directory. The host test drives WindowHost
 * through its hooks in the order a window does: setup, commands, then detach.
 */
#include "desktop/entry/window_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

#include "desktop/entry/window_face.h"
#include "desktop/host/app.h"
#include "desktop/tasks/task_manager.h"
#include "desktop/window/single_instance.h"
#include "tests/support/test_env.h"

namespace {

// output captures this, so a Recorded has to outlive the App that holds the function; declaring it
// before the App ensures that. The mutex is there because events may arrive from any thread.
struct Recorded {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
  app::EventOutput output() {
    return [this](std::string_view name, const std::string& payload) {
      std::lock_guard lk(mu);
      events.emplace_back(name, payload);
    };
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lk(mu);
    return std::ranges::count_if(events, [&](const auto& e) { return e.first == name; });
  }
};

class NullSink final : public tasks::EventSink {
  void task_event(const tasks::TaskEvent&) override {}
  void task_update(const tasks::TaskInfo&) override {}
  void request_policy_reconcile() override {}
};

// Each call builds a fresh event, so one call stands for one attempt to close.
bool close_refused(app::App& a) {
  window::WindowEvent ev(window::WindowEventKind::CloseRequested);
  app::on_window_event(a, ev);
  return ev.close_prevented();
}

TEST(CloseGuard, RefusesOncePerAttemptWhileATaskIsQueuedOrRunning) {
  Recorded rec;
  app::App a(rec.output());
  EXPECT_FALSE(close_refused(a));  // no TaskManager yet
  auto tm = tasks::TaskManager::create(std::make_shared<NullSink>());
  a.manage(tm);
  EXPECT_FALSE(close_refused(a));
  EXPECT_EQ(rec.count("task-close-blocked"), 0u);

  // A task counts as active before mark_running: two attempts against the queued task are both
  // refused and send two events, one per attempt.
  auto queued = tm->create_task(tasks::kind::CloneRepo{"u", std::nullopt}, true);
  EXPECT_TRUE(close_refused(a));
  EXPECT_TRUE(close_refused(a));
  EXPECT_EQ(rec.count("task-close-blocked"), 2u);
  EXPECT_EQ(rec.events.back().second, "null");

  // The first task is ended before the next is created, so the third refusal can come only from
  // the running one.
  queued.mark_running();
  queued.finish(tasks::TaskStatus::Completed, nullptr, std::nullopt);
  auto running = tm->create_task(tasks::kind::ImportRepoZip{"z"}, false);
  running.mark_running();
  EXPECT_TRUE(close_refused(a));
  EXPECT_EQ(rec.count("task-close-blocked"), 3u);
  // A cancelled task has ended as well, so it no longer holds the window open.
  running.finish(tasks::TaskStatus::Cancelled, nullptr, std::nullopt);
  EXPECT_FALSE(close_refused(a));

  window::WindowEvent destroyed(window::WindowEventKind::Destroyed);
  app::on_window_event(a, destroyed);
  EXPECT_EQ(rec.count("task-close-blocked"), 3u);
}

// The window's handle as the hooks see it.
struct FakeHandle final : window::AppHandle {
  std::atomic<int> focused{0}, exits{0};
  std::shared_ptr<window::EventEmitter> emitter() override { return nullptr; }
  // One counter checks both the code and the number of calls: a single exit(0) gives 1, two give
  // 2, and any other code adds 100.
  void exit(int code) override { exits += code == 0 ? 1 : 100; }
  void restart() override {}
  void focus_main_window() override { ++focused; }
  const window::AppContext& context() const override { std::abort(); }
};

TEST(SecondStart, HandOverFocusesTheRunningWindowAndIgnoresTheArguments) {
  test::TempDir dir;
  FakeHandle handle;
  // Lets the test wait for the hand-over callback, which may run on another thread, before it
  // reads the focus count.
  std::promise<void> handed;
  auto first = window::single_instance::acquire(dir.path(), "app", {{}, "/"}, [&](window::single_instance::Handover h) {
    app::on_second_instance(handle, h.args, h.cwd);
    handed.set_value();
  });
  ASSERT_TRUE(first && first->guard);
  // The same directory and name are already held, so this call succeeds but gets no guard.
  auto second = window::single_instance::acquire(dir.path(), "app", {{"/some/repo"}, "/work"}, [](auto) {});
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->guard);
  ASSERT_EQ(handed.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(handle.focused.load(), 1);
}

// Start-up threads that never run: the test sees only the shared objects.
struct NoThreads final : app::StartupThreads {
  void start(std::string_view, std::function<void()>) override {}
  bool pause(std::chrono::seconds) override { return false; }
};

TEST(WindowHost, ExitAppEndsTheLoopWithZeroAndCommandsReachTheDispatch) {
  test::TempDir local;
  // Set before the host is built, so that whatever start-up reads from LOCALAPPDATA leads into the
  // temporary directory.
  test::ScopedEnv env("LOCALAPPDATA", local.path().c_str());
  app::WindowHost host(std::make_shared<NoThreads>());
  FakeHandle handle;
  window::Hooks hooks = host.hooks();
  // setup has to come before the state lookup below: it registers the TaskManager, and it also
  // connects exit_app to the handle.
  hooks.setup(handle);
  auto tm = host.app().state<tasks::TaskManager>();
  ASSERT_TRUE(tm);
  auto running = tm->create_task(tasks::kind::ImportRepoZip{"z"}, false);
  running.mark_running();

  // Makes an asynchronous command look synchronous. The callback refers to the local promise, so
  // get has to wait for the answer even after the ten-second check has failed.
  auto call = [&](const std::string& cmd, const std::string& args) {
    std::promise<window::Answer> answer;
    auto f = answer.get_future();
    hooks.command_handler(cmd, args, [&answer](window::Answer a) { answer.set_value(std::move(a)); });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready) << cmd;
    return f.get();
  };
  auto missing = call("no_such_command", "{}");
  EXPECT_FALSE(missing.is_ok());
  // Error answers are JSON too, hence the quotes inside the expected text.
  EXPECT_EQ(missing.json(), "\"Command no_such_command not found\"");
  auto logged = call("log_frontend_event", R"({"level":"info","scope":"app","message":"interface mounted"})");
  EXPECT_TRUE(logged.is_ok());
  EXPECT_EQ(logged.json(), "null");
  auto bad = call("log_frontend_event", "{}");
  EXPECT_FALSE(bad.is_ok());

  // exit_app leaves the loop with code 0 although a task runs; it does not pass the close guard.
  auto exited = call("exit_app", "{}");
  EXPECT_TRUE(exited.is_ok());
  EXPECT_EQ(exited.json(), "null");
  EXPECT_EQ(handle.exits.load(), 1);
  EXPECT_TRUE(tm->snapshot(running.id())->status == tasks::TaskStatus::Running);

  // After detach the command is still answered, but no exit handler is left, so the count stays at
  // 1.
  host.detach();
  call("exit_app", "{}");
  EXPECT_EQ(handle.exits.load(), 1);
  running.finish(tasks::TaskStatus::Completed, nullptr, std::nullopt);
}

}  // namespace
