/*
 * Drives the task manager through its public methods and checks both what it stores and what it
 * sends. A recording sink notes each event, update and reconcile request; because the manager
 * calls it on the calling thread, a test can look at the record as soon as a call returns. Each
 * test gets a new manager, so ids start at 1 and can be written into the expected text. Several
 * tests end their handles explicitly, since a handle destroyed open would record a failure of its
 * own.
 */
#include "desktop/tasks/task_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/tasks/finish.h"
#include "desktop/tasks/task_json.h"
#include "tests/support/log_capture.h"

namespace {

using tasks::TaskStatus;

// Records what the manager sends. Every callback reads the manager back: were the table lock still
// held, it would deadlock here.
struct Sink : tasks::EventSink {
  // One entry of the record. For an event just its number is kept and info stays at its defaults;
  // for an update the whole snapshot is copied.
  struct Sent {
    char kind;  // 'e' task-event, 'u' task-update
    std::uint64_t seq_or_version;
    tasks::TaskInfo info;
  };
  // Guards the record and the reconcile count. The tests read both directly, which works because
  // they call the manager from their own thread alone.
  std::mutex mu;
  std::vector<Sent> sent;
  int reconciles = 0;
  // Weak because the manager owns the sink: a shared pointer back would form a cycle and neither
  // would be destroyed.
  std::weak_ptr<tasks::TaskManager> manager;

  void task_event(const tasks::TaskEvent& e) override {
    // The manager is read before this struct's own mutex is taken, so the two locks are not held
    // together.
    if (auto m = manager.lock()) (void)m->snapshot(e.task_id);
    std::lock_guard lk(mu);
    sent.push_back({'e', e.seq, {}});
  }
  void task_update(const tasks::TaskInfo& info) override {
    if (auto m = manager.lock()) (void)m->list();
    std::lock_guard lk(mu);
    sent.push_back({'u', info.version, info});
  }
  void request_policy_reconcile() override {
    std::lock_guard lk(mu);
    ++reconciles;
  }
  std::size_t updates() {
    std::lock_guard lk(mu);
    return std::count_if(sent.begin(), sent.end(), [](const Sent& s) { return s.kind == 'u'; });
  }
};

struct Fixture : ::testing::Test {
  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  // Declared after the sink because members are initialised in declaration order and this
  // initialiser uses it. The link back is set before any task exists, so the very first update
  // already reads the manager.
  std::shared_ptr<tasks::TaskManager> tm = [this] {
    auto m = tasks::TaskManager::create(sink);
    sink->manager = m;
    return m;
  }();

  // The sample kind for tests that don't care about the kind. The empty name is an absent
  // optional, written as null.
  static tasks::TaskKind clone() { return tasks::kind::CloneRepo{.url = "https://example.invalid/r.git", .name = {}}; }
  // Dereferences the snapshot unchecked, so the id must still be in the table.
  std::string info_json(std::uint64_t id) {
    std::string out;
    EXPECT_TRUE(tasks::write_task_info(out, *tm->snapshot(id)));
    return out;
  }
};

using TaskManager = Fixture;

TEST_F(TaskManager, NumbersTasksAndAnswersTheSnapshotInFieldOrder) {
  auto a = tm->create_task(clone(), true);
  auto b = tm->create_task(tasks::kind::CreateWorktree{.repo_name = "r", .alias = "x"}, false);
  EXPECT_EQ(a.id(), 1u);
  EXPECT_EQ(b.id(), 2u);
  // The creation time comes from the wall clock, so it is replaced by T before the whole text is
  // compared.
  std::string text = std::regex_replace(info_json(1), std::regex(R"("created_at_ms":\d+)"), "\"created_at_ms\":T");
  // The kind's own fields follow its tag directly, without a nested object. With no outcome and no
  // error, neither key is written.
  EXPECT_EQ(text,
            R"({"id":1,"kind":"clone_repo","url":"https://example.invalid/r.git","name":null,"status":"queued",)"
            R"("version":1,"cancellable":true,"cancel_requested":false,"created_at_ms":T,"started_at_ms":null,)"
            R"("finished_at_ms":null,"last_seq":0,"dropped_events":0})");
  // One update for each creation. ASSERT stops the test here if there are fewer, before the index
  // below is used.
  ASSERT_EQ(sink->updates(), 2u);
  EXPECT_EQ(sink->sent[0].info.version, 1u);
  a.finish(TaskStatus::Completed, nullptr, std::nullopt);
  b.finish(TaskStatus::Completed, nullptr, std::nullopt);
}

TEST_F(TaskManager, KeepsTheFirstEventAndTheLast1999AndAnnouncesDrops) {
  auto h = tm->create_task(clone(), true);
  // Event 1 is held apart and events 2 to 2001 fill the ring one past its 1999 places, so number 2
  // is the one that goes.
  for (int i = 1; i <= 2001; ++i) h.push_event(nlohmann::json{{"type", "line"}, {"n", i}});
  auto page = tm->events_after(h.id(), 0);
  ASSERT_EQ(page.events.size(), 2000u);
  EXPECT_EQ(page.events[0].seq, 1u);
  EXPECT_EQ(page.events[1].seq, 3u);
  EXPECT_EQ(page.events.back().seq, 2001u);
  EXPECT_EQ(page.dropped_events, 1u);
  EXPECT_EQ(sink->updates(), 2u);  // creation and the first drop

  // 99 more events each push one out, and 1 + 99 = 100 reaches the next announced count. The 98
  // drops between send events but no updates.
  for (int i = 2002; i <= 2100; ++i) h.push_event(nlohmann::json{{"type", "line"}});
  EXPECT_EQ(tm->snapshot(h.id())->dropped_events, 100u);
  ASSERT_EQ(sink->updates(), 3u);
  const auto& last = sink->sent.back();
  // The entry before the last must be event 2100, which shows that the event is sent ahead of the
  // update it causes.
  const auto& before = sink->sent[sink->sent.size() - 2];
  EXPECT_EQ(last.kind, 'u');
  EXPECT_EQ(last.info.dropped_events, 100u);
  EXPECT_EQ(before.kind, 'e');
  EXPECT_EQ(before.seq_or_version, 2100u);
  EXPECT_EQ(tm->snapshot(h.id())->version, 3u);  // creation, two drop announcements
  h.finish(TaskStatus::Completed, nullptr, std::nullopt);
}

TEST_F(TaskManager, ReplaceableEventsReplaceEachOtherButNeverTheFirst) {
  auto h = tm->create_task(clone(), true);
  h.push_event("normal");
  h.push_event("r1", true);
  h.push_event("r2", true);
  h.push_event("r3", true);
  auto page = tm->events_after(h.id(), 0);
  // The three replaceable events took numbers 2, 3 and 4, and each replaced the one before. The
  // plain event in front stays, because replacing needs both neighbours to be replaceable.
  ASSERT_EQ(page.events.size(), 2u);
  EXPECT_EQ(*page.events[1].payload, "r3");
  EXPECT_EQ(page.events[1].seq, 4u);
  EXPECT_EQ(tm->snapshot(h.id())->last_seq, 4u);
  EXPECT_EQ(page.dropped_events, 0u);

  // Here the very first event is replaceable too. The second does not replace it, because the
  // first is held outside the ring, but the third does replace the second.
  auto g = tm->create_task(clone(), true);
  g.push_event("first", true);
  g.push_event("second", true);
  g.push_event("third", true);
  page = tm->events_after(g.id(), 0);
  ASSERT_EQ(page.events.size(), 2u);
  EXPECT_EQ(*page.events[0].payload, "first");
  EXPECT_EQ(*page.events[1].payload, "third");
  h.finish(TaskStatus::Completed, nullptr, std::nullopt);
  g.finish(TaskStatus::Completed, nullptr, std::nullopt);
}

TEST_F(TaskManager, EventPagesFromASequenceNumber) {
  auto h = tm->create_task(clone(), true);
  // A payload is a generic value: every object in it comes out in ascending key order, also when
  // its producer built it "type" first in an ordered value, in every page read back from the store.
  h.push_event(nlohmann::ordered_json{{"type", "a"}, {"b", 1}, {"a", {{"z", 1}, {"y", 2}}}});
  // Goes through the manager and not the handle, yet takes the next number in the same sequence.
  events::emit_line(*tm, h.id(), "line two");
  h.push_event(nlohmann::json{{"type", "c"}, {"b", 1}});
  std::string text;
  ASSERT_TRUE(tasks::write_event_page(text, tm->events_after(h.id(), 0)));
  EXPECT_EQ(text, R"({"events":[{"task_id":1,"seq":1,"payload":{"a":{"y":2,"z":1},"b":1,"type":"a"}},)"
                  R"({"task_id":1,"seq":2,"payload":"line two"},)"
                  R"({"task_id":1,"seq":3,"payload":{"b":1,"type":"c"}}],"dropped_events":0})");
  text.clear();
  ASSERT_TRUE(tasks::write_task_event(text, tm->events_after(h.id(), 0).events.front()));
  EXPECT_EQ(text, R"({"task_id":1,"seq":1,"payload":{"a":{"y":2,"z":1},"b":1,"type":"a"}})");
  // 3 is the last number given, so nothing is newer. After 1, the next check expects events 2 and
  // 3.
  EXPECT_TRUE(tm->events_after(h.id(), 3).events.empty());
  EXPECT_EQ(tm->events_after(h.id(), 1).events.size(), 2u);
  text.clear();
  // No task 99 exists: the page is empty, and it is still written with both keys.
  ASSERT_TRUE(tasks::write_event_page(text, tm->events_after(99, 0)));
  EXPECT_EQ(text, R"({"events":[],"dropped_events":0})");

  // An event for an unknown task must not reach the sink either, so the length of the record has
  // to stay the same.
  const auto before = sink->sent.size();
  tm->push_event(99, "nobody", false);
  EXPECT_EQ(sink->sent.size(), before);
  h.finish(TaskStatus::Completed, nullptr, std::nullopt);
}

TEST_F(TaskManager, PrunesToFortyNineOtherEndedTasksOldestEndFirst) {
  std::vector<tasks::TaskHandle> handles;
  // Growing the vector moves the handles it already holds. A moved-from handle that still reported
  // its end would fail these tasks here.
  for (int i = 0; i < 52; ++i) handles.push_back(tm->create_task(clone(), true));
  // Task 2 ends first, so it goes before task 1 although its id is higher.
  handles[1].finish(TaskStatus::Completed, nullptr, std::nullopt);
  // Puts the end of task 2 in an earlier millisecond than the rest. Ends in the same millisecond
  // are ordered by id, and then task 1 would be pruned first.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  for (int i = 0; i < 50; ++i)
    if (i != 1) handles[i].finish(TaskStatus::Failed, nullptr, std::nullopt);
  EXPECT_EQ(tm->list().size(), 52u);  // 49 other ended tasks when the 50th ended: nothing pruned
  // Now 50 others have ended, one more than the 49 kept, so the oldest end, task 2, is erased: 52
  // - 1 = 51.
  handles[50].finish(TaskStatus::Completed, nullptr, std::nullopt);
  auto list = tm->list();
  ASSERT_EQ(list.size(), 51u);
  EXPECT_FALSE(tm->snapshot(2));
  EXPECT_TRUE(tm->snapshot(1));
  EXPECT_TRUE(tm->snapshot(52));  // active tasks stay
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].id, list[i].id);
  // The last active task ends with 50 other ended ones in the table. Task 1 has the oldest end
  // left, with its lower id deciding a tie, so 50 tasks remain.
  handles[51].finish(TaskStatus::Completed, nullptr, std::nullopt);
  EXPECT_EQ(tm->list().size(), 50u);
  EXPECT_FALSE(tm->snapshot(1));
}

TEST_F(TaskManager, EndsOnceAndADroppedHandleFailsWithInternal) {
  auto h = tm->create_task(clone(), true);
  h.finish(TaskStatus::Completed, std::make_shared<const nlohmann::json>(nlohmann::json{{"z", 1}, {"a", 2}}),
           std::nullopt);
  // The second end must change nothing, neither the status nor the error.
  h.finish(TaskStatus::Failed, nullptr, errors::Internal{.context = "x", .cause = "y"});
  auto snap = tm->snapshot(h.id());
  EXPECT_EQ(snap->status, TaskStatus::Completed);
  // The final brace of the pattern closes the whole record, so the match also proves that no error
  // key follows the outcome.
  EXPECT_NE(info_json(h.id()).find(R"("outcome":{"a":2,"z":1}})"), std::string::npos);
  {
    // Leaving the block destroys the handle while its task is still running, and the destructor
    // has to record the failure.
    auto dropped = tm->create_task(clone(), true);
    dropped.mark_running();
  }
  snap = tm->snapshot(2);
  EXPECT_EQ(snap->status, TaskStatus::Failed);
  EXPECT_NE(info_json(2).find(R"("error":{"code":"internal","context":"background task dropped without finishing",)"
                              R"("cause":"the task body panicked or returned without calling finish"}})"),
            std::string::npos);
}

TEST_F(TaskManager, BodyResultsMapToOneEnd) {
  auto done = tm->create_task(clone(), true);
  // A null result completes the task but stores no outcome, so the key is missing from the text.
  tasks::finish_from_result(done, errors::Result<nlohmann::json>(nlohmann::json()));
  EXPECT_EQ(tm->snapshot(done.id())->status, TaskStatus::Completed);
  EXPECT_EQ(info_json(done.id()).find("outcome"), std::string::npos);

  // An outcome comes out in ascending order, also one its producer built in another order.
  auto generic = tm->create_task(clone(), true);
  tasks::finish_from_result(generic, errors::Result<nlohmann::json>(nlohmann::json{{"z", 1}, {"a", 2}}));
  EXPECT_NE(info_json(generic.id()).find(R"("outcome":{"a":2,"z":1}})"), std::string::npos);
  auto record = tm->create_task(clone(), true);
  // The same mapping for a result that comes wrapped by the joining of another job. The ordered
  // value puts "type" first, and the nested x and y are reversed, to show sorting at both levels.
  app::rt::Joined<errors::Result<nlohmann::ordered_json>> built =
      nlohmann::ordered_json{{"type", "done"}, {"z", 1}, {"a", {{"y", 1}, {"x", 2}}}};
  tasks::finish_from_result(record, built, "clone_repo task");
  EXPECT_NE(info_json(record.id()).find(R"("outcome":{"a":{"x":2,"y":1},"type":"done","z":1}})"), std::string::npos)
      << info_json(record.id());

  auto aborted = tm->create_task(clone(), true);
  // An abort by the user ends as cancelled, not as failed, and leaves no error in the record.
  tasks::finish_from_result(aborted, errors::Result<void>(errors::fail(errors::UserAborted{})));
  EXPECT_EQ(tm->snapshot(aborted.id())->status, TaskStatus::Cancelled);
  EXPECT_EQ(info_json(aborted.id()).find("\"error\""), std::string::npos);

  auto failed = tm->create_task(clone(), true);
  tasks::finish_from_result(failed, errors::Result<void>(errors::fail(errors::io_error_msg("ctx", "why"))));
  EXPECT_NE(info_json(failed.id()).find(R"("error":{"code":"io","context":"ctx","cause":"why"})"), std::string::npos);

  // git's error output is not always UTF-8: the error is still written, the bad byte as U+FFFD.
  auto garbled = tm->create_task(clone(), true);
  tasks::finish_from_result(
      garbled, errors::Result<void>(errors::fail(errors::GitFailed{.command = "fetch", .stderr_ = "bad \xff byte"})));
  // Written with escapes and not as a raw string, because a raw string would keep the three byte
  // escapes as plain characters. The space after the last one also ends its hex digits.
  EXPECT_NE(info_json(garbled.id()).find("\"error\":{\"code\":\"git_failed\",\"command\":\"fetch\",\"stderr\":\"bad \xEF\xBF\xBD byte\"}"),
            std::string::npos)
      << info_json(garbled.id());

  auto panicked = tm->create_task(clone(), true);
  // Here the job itself broke and there is no result to map. The text passed as third argument
  // becomes the context of the internal error, and the join message its cause.
  app::rt::Joined<errors::Result<void>> joined = std::unexpected(app::rt::JoinError{"task panicked"});
  tasks::finish_from_result(panicked, joined, "clone_repo task");
  auto snap = tm->snapshot(panicked.id());
  EXPECT_EQ(snap->status, TaskStatus::Failed);
  EXPECT_EQ(*snap->error, errors::CoreError(errors::Internal{.context = "clone_repo task", .cause = "task panicked"}));
}

// Blocking work that throws ends its task failed, the exception told in the program's own words.
TEST_F(TaskManager, AnExceptionInTheBlockingWorkIsToldPlainly) {
  using Joined = app::rt::Joined<errors::Result<void>>;
  // Declared outside the block so that the results outlive the runtime that produced them.
  std::vector<Joined> joined;
  {
    app::rt::Runtime rt(1, 1);
    std::promise<void> done;
    // The lambda captures nothing and gets its state as parameters. The closure is a temporary
    // that may be gone when the coroutine resumes, while parameters are kept in the coroutine's
    // frame.
    rt.spawn([](app::rt::Runtime& r, std::vector<Joined>& out, std::promise<void>& p) -> app::rt::Task<void> {
      out.push_back(co_await r.blocking([]() -> errors::Result<void> { throw std::runtime_error("disk gone"); }));
      // An int does not derive from std::exception, so there is no message to read and a different
      // cause is expected.
      out.push_back(co_await r.blocking([]() -> errors::Result<void> { throw 42; }));
      p.set_value();
    }(rt, joined, done));
    // Waits until both results are stored, before the block ends and destroys the runtime.
    done.get_future().get();
  }
  ASSERT_EQ(joined.size(), 2u);
  const std::string causes[] = {"unexpected exception: disk gone", "unexpected exception of an unknown type"};
  for (std::size_t i = 0; i < 2; ++i) {
    auto h = tm->create_task(clone(), true);
    tasks::finish_from_result(h, joined[i], "clone_repo task");
    EXPECT_EQ(*tm->snapshot(h.id())->error,
              errors::CoreError(errors::Internal{.context = "clone_repo task", .cause = causes[i]}));
  }
}

// Tries kinds on both sides of the rule, with a workflow on each side because its operation
// decides. Each task ends as failed, which shows that a request does not depend on success.
TEST_F(TaskManager, EveryEndAsksForReconcileExceptTheCleaningAndExportKinds) {
  using namespace tasks::kind;
  const std::vector<std::pair<tasks::TaskKind, bool>> cases = {
      {CleanWorktree{}, false},   {CleanRepo{}, false},
      {ExportWorktree{}, false},  {ApplyConfigurator{}, false},
      {Workflow{.op = tasks::WorkflowTaskOp::Clean, .slug = {}, .repo_names = {}, .branch_repo_paths = {}}, false},
      {Workflow{.op = tasks::WorkflowTaskOp::Pull, .slug = {}, .repo_names = {}, .branch_repo_paths = {}}, true},
      {CloneRepo{}, true},        {RenameRepo{}, true},
      {RemoveWorktree{}, true},
  };
  for (const auto& [kind, asks] : cases) {
    // The count runs on through the loop, so each case compares with the value just before it.
    int before = sink->reconciles;
    auto h = tm->create_task(kind, false);
    h.finish(TaskStatus::Failed, nullptr, std::nullopt);
    EXPECT_EQ(sink->reconciles - before, asks ? 1 : 0) << tasks::kind_tag(kind);
  }
}

TEST_F(TaskManager, CancelRequestsOnlyForCancellableActiveTasks) {
  auto fixed = tm->create_task(tasks::kind::CreateWorktree{}, false);
  auto ended = tm->create_task(clone(), true);
  ended.finish(TaskStatus::Completed, nullptr, std::nullopt);
  auto running = tm->create_task(clone(), true);
  running.mark_running();
  // Just records a number as the child's pid; no such process is started. The manager only hands
  // the pid back, so the cancel request below sends it no signal.
  running.child_cell()->set(4242);

  // The three refused requests below, for a task that is not cancellable, one that has ended and
  // one that does not exist, must leave this count unchanged.
  const auto before = sink->updates();
  EXPECT_EQ(tm->request_cancel(fixed.id()).pid, 0u);
  EXPECT_EQ(tm->request_cancel(ended.id()).pid, 0u);
  EXPECT_EQ(tm->request_cancel(77).pid, 0u);
  EXPECT_EQ(sink->updates(), before);
  EXPECT_FALSE(tm->snapshot(fixed.id())->cancel_requested);

  const auto version = tm->snapshot(running.id())->version;
  auto target = tm->request_cancel(running.id());
  EXPECT_EQ(target.pid, 4242u);
  // Read through the handle, which shares the flag with the table entry, so the task body sees the
  // request without asking the manager.
  EXPECT_TRUE(running.cancel_requested());
  auto snap = tm->snapshot(running.id());
  EXPECT_TRUE(snap->cancel_requested);
  EXPECT_EQ(snap->version, version + 1);
  // A request alone does not end the task; it runs on until its handle reports the end.
  EXPECT_EQ(snap->status, TaskStatus::Running);
  EXPECT_EQ(sink->updates(), before + 1);
  EXPECT_EQ(tm->active_child_pids(), std::vector<std::uint32_t>{4242});
  running.child_cell()->clear_and_reap(4242, [] {});

  tm->remove(running.id());  // running: stays
  EXPECT_TRUE(tm->snapshot(running.id()));
  tm->remove(ended.id());
  EXPECT_FALSE(tm->snapshot(ended.id()));
  // The task that could not be cancelled is still queued and the other still running; both count
  // as active.
  EXPECT_EQ(tm->active_count(), 2u);
  fixed.finish(TaskStatus::Completed, nullptr, std::nullopt);
  running.finish(TaskStatus::Cancelled, nullptr, std::nullopt);
}

TEST_F(TaskManager, LogsEachEnd) {
  // Kept outside the block so that the lines are still there once the capture has ended.
  std::vector<std::string> lines;
  {
    test::LogCapture log;
    auto h = tm->create_task(tasks::kind::ImportRepoZip{.zip_name = "a.zip"}, false);
    h.finish(TaskStatus::Completed, nullptr, std::nullopt);
    auto f = tm->create_task(tasks::kind::ImportRepoZip{.zip_name = "b.zip"}, false);
    f.finish(TaskStatus::Failed, nullptr, errors::io_error_msg("c", "d"));
    lines = log.lines();
  }
  // Two tasks were created and ended but just two lines are expected, so creating a task must log
  // nothing.
  ASSERT_EQ(lines.size(), 2u);
  // The task was never marked running, so it has no start time and the duration is exactly 0,
  // whatever the clock did.
  EXPECT_NE(lines[0].find(R"("fields":{"message":"task completed","task_id":1,)"
                          R"("snapshot.kind":"ImportRepoZip { zip_name: \"a.zip\" }","duration_ms":0})"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(R"("level":"INFO")"), std::string::npos);
  EXPECT_NE(lines[0].find(R"("target":"korvane_manager_lib::tasks")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("level":"ERROR")"), std::string::npos);
  // Matches just the opening of the error text, so the check does not depend on how its fields are
  // laid out.
  EXPECT_NE(lines[1].find(R"("error":"Some(Io {)"), std::string::npos) << lines[1];
}

}  // namespace
