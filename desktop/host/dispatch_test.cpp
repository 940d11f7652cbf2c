/*
 * Exercises the command table, the dispatcher and the lock maps through their real entry points.
 * Most cases send a call through a CommandHarness, wait for its answer and compare the JSON text
 * exactly, since wording and key order are part of what is checked. Others map an error straight
 * to a reply or read the counts and events the harness keeps. A test that needs an application
 * builds its own harness, so its task ids, events and reconcile counts start fresh, while the
 * registered bodies are shared by the whole process.
 */
#include "desktop/host/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "desktop/host/command_table.h"
#include "desktop/host/command_test_harness.h"
#include "desktop/host/locks.h"
#include "desktop/host/task_start.h"
#include "desktop/tasks/finish.h"
#include "tests/support/test_env.h"

namespace {

// Adding, removing or renaming a command changes the counts or sets here. The inline names are
// spelled out in full, so moving a command into or out of inline mode fails until this list
// follows.
TEST(CommandTable, HoldsTheNamesWithTheirModes) {
  auto all = app::all_commands();
  ASSERT_EQ(all.size(), 114u);
  std::set<std::string_view> names, inline_names, bare;
  for (const auto& c : all) {
    names.insert(c.name);
    // Compares addresses, so the lookup must lead back to this very entry; of two entries sharing
    // a name, at least one would fail.
    EXPECT_EQ(app::find_command(c.name), &c);
    if (c.mode == app::Mode::Inline) inline_names.insert(c.name);
    if (c.mode == app::Mode::Bare) bare.insert(c.name);
  }
  EXPECT_EQ(names.size(), 114u);
  EXPECT_EQ(inline_names, (std::set<std::string_view>{"get_workspace", "get_bootstrap_repos",
                                                      "get_policy_override_statuses", "get_log_dir",
                                                      "log_frontend_event", "get_sessions_root_dir"}));
  EXPECT_EQ(bare.size(), 8u);
  // Near misses of real names: changed case, a space at either end, a cut or extended name. A
  // lookup that trimmed, folded case or matched prefixes would accept one of them.
  for (const char* near : {"get_workSpace", "get_Workspace", " get_workspace", "get_workspace ", "get_works",
                           "get_workspacex", "plugin:dialog|open", ""})
    EXPECT_EQ(app::find_command(near), nullptr) << near;
}

TEST(CommandTable, EightCommandsAskForAReconcilePass) {
  std::set<std::string_view> asking;
  for (const auto& c : app::all_commands())
    if (c.reconcile != app::Reconcile::Never) asking.insert(c.name);
  EXPECT_EQ(asking, (std::set<std::string_view>{"save_app_state", "fetch_repo", "fetch_remote_for_branch",
                                                "set_branch_upstream", "preflight_worktree_base",
                                                "resolve_stash_pop_conflict", "resolve_sync_stash_conflict",
                                                "clear_stale_git_lock_cmd"}));
  // The set above shows just that a command is not Never; this pins the exact condition for the
  // one command that must not ask after a failed save.
  EXPECT_EQ(app::find_command("save_app_state")->reconcile, app::Reconcile::OnSuccess);
}

// Uses try_call because it reports an unknown name as an empty optional, whereas call would record
// a test failure for it.
TEST(Dispatch, UnknownNamesAreNotHandled) {
  test::CommandHarness h;
  EXPECT_FALSE(h.try_call("get_Workspace"));
  EXPECT_FALSE(h.try_call("plugin:dialog|open"));
  // The triage's default inbox is the start's business, not a command of its own.
  EXPECT_FALSE(h.try_call("get_triage_inbox"));
  EXPECT_EQ(app::not_found_text("get_Workspace"), "Command get_Workspace not found");
  EXPECT_EQ(app::not_found_text("get_triage_inbox"), "Command get_triage_inbox not found");
}

TEST(Dispatch, ArgumentRejectionTexts) {
  test::CommandHarness h;
  struct Case {
    const char* cmd;
    const char* args;
    const char* text;
  };
  // Each text is the inside of a JSON string, without its outer quotes. That is why the rejected
  // "1" appears with backslashes before its quotes: they are the escapes of the reply itself.
  const Case cases[] = {
      {"get_task", "{}", "invalid args `taskId` for command `get_task`: command get_task missing required key taskId"},
      {"get_task", R"({"taskId":"1"})",
       R"(invalid args `taskId` for command `get_task`: invalid type: string \"1\", expected u64)"},
      {"get_task", R"({"taskId":-1})",
       "invalid args `taskId` for command `get_task`: invalid value: integer `-1`, expected u64"},
      {"get_task", R"({"taskId":1.5})",
       "invalid args `taskId` for command `get_task`: invalid type: floating point `1.5`, expected u64"},
      {"get_task", R"({"taskId":null})",
       "invalid args `taskId` for command `get_task`: invalid type: null, expected u64"},
      // The first failing argument is the one reported.
      {"get_task_events", R"({"afterSeq":"x"})",
       "invalid args `taskId` for command `get_task_events`: command get_task_events missing required key taskId"},
      {"path_exists", R"({"path":true})",
       "invalid args `path` for command `path_exists`: invalid type: boolean `true`, expected path string"},
      {"log_frontend_event", R"({"level":"info","scope":"s"})",
       "invalid args `message` for command `log_frontend_event`: command log_frontend_event missing required key "
       "message"},
  };
  for (const Case& c : cases) {
    auto reply = h.try_call(c.cmd, c.args);
    ASSERT_TRUE(reply) << c.cmd;
    EXPECT_FALSE(reply->ok);
    // A rejection of arguments is a bare JSON string, not an object with a code, so quotes are put
    // around the expected text.
    EXPECT_EQ(reply->json, "\"" + std::string(c.text) + "\"") << c.cmd << " " << c.args;
  }
}

// Builds the invocation by hand because the harness sends parsed JSON and leaves bytes_payload
// false. The responder captures the promise by reference, which holds because the test waits for
// the answer before leaving the scope.
TEST(Dispatch, BytesPayloadIsRejectedForTheFirstKey) {
  test::CommandHarness h;
  app::Invocation inv;
  inv.name = "delete_path";
  inv.bytes_payload = true;
  std::promise<app::Reply> p;
  inv.respond = [&](app::Reply reply) { p.set_value(std::move(reply)); };
  ASSERT_TRUE(app::dispatch_command(h.app(), std::move(inv)));
  auto reply = p.get_future().get();
  EXPECT_EQ(reply.json,
            "\"invalid args `root` for command `delete_path`: command delete_path expected a value for key root but "
            "the IPC call used a bytes payload\"");
}

TEST(Dispatch, OptionalArgumentsAndUnknownKeys) {
  test::CommandHarness h;
  // A null, a missing key and an empty list are all accepted for the optional argument, and the
  // unknown key in the last case is ignored.
  for (const char* args : {R"({"worktreePaths":null})", "{}", R"({"worktreePaths":[],"extra":{"x":1}})"}) {
    auto reply = h.try_call("invalidate_solution_cache_cmd", args);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok) << args << " " << reply->json;
    EXPECT_EQ(reply->json, "null");
  }
  // Optional does not mean unchecked: a string where a list belongs is still refused.
  auto reply = h.call("invalidate_solution_cache_cmd", R"({"worktreePaths":"a"})");
  EXPECT_FALSE(reply.ok);
}

// A command's error answer is a generic value: its keys in ascending byte order, "code" wherever it
// sorts; a task's error keeps "code" first (the task tests).
TEST(Dispatch, ErrorAnswersHaveTheirKeysInByteOrder) {
  test::CommandHarness h;
  // Every command of the table has its body now: the answer a missing one would give.
  const app::Reply missing = app::map_command_error(app::not_implemented("get_configurators"));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, R"({"cause":"not implemented","code":"internal","context":"get_configurators"})");
  // An io error of a built command: cause, code, context.
  auto reply = h.try_call("delete_path", R"({"root":"/nonexistent-root","rel":""})");
  EXPECT_EQ(reply->json, R"({"cause":"the path cannot be empty","code":"io","context":"relative path "})");
  // These errors are mapped without running a command. StateConflict shows the sorting: its fields
  // are set as expected 3, actual 4, yet the answer reads actual, code, expected.
  const std::vector<std::pair<errors::CoreError, std::string>> cases = {
      {errors::UserAborted{}, R"({"code":"user_aborted"})"},
      {errors::StateConflict{.expected = 3, .actual = 4}, R"({"actual":4,"code":"state_conflict","expected":3})"},
      {errors::CredentialsFileInvalid{.path = "/c.yaml", .reason = errors::CredentialsFileReason::DuplicateKey,
                                      .line = 2, .column = 1, .key = "k"},
       R"({"code":"credentials_file_invalid","column":1,"key":"k","line":2,"path":"/c.yaml","reason":"duplicate_key"})"},
      // A text that is not UTF-8 is written with U+FFFD.
      {errors::GitFailed{.command = "fetch", .stderr_ = "x\xff"},
       "{\"code\":\"git_failed\",\"command\":\"fetch\",\"stderr\":\"x\xEF\xBF\xBD\"}"},
      // A path that is not is refused with the writer's message.
      {errors::DestExists{.path = "/w/\xff"}, R"("path contains invalid UTF-8 characters")"},
  };
  for (const auto& [error, text] : cases) {
    const app::Reply r = app::map_command_error(error);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, text);
  }
}

// One bad byte in a path costs the reply its object form: the client gets a plain string with no
// code to branch on.
TEST(Dispatch, ErrorsWithAPathThatIsNotUtf8AreAnsweredAsText) {
  auto reply = app::map_command_error(errors::CoreError(errors::MasterMissing{.path = std::filesystem::path("/a\xff")}));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, "\"path contains invalid UTF-8 characters\"");
}

// The counts can be read as soon as call returns, because run_job requests the pass before it
// settles the responder. The first call reaches its body and counts 1; the second lacks lockPath,
// is rejected while its arguments are read and leaves the count at 1.
TEST(Dispatch, ReconcileAfterTheBodyUnlessTheArgumentsFailed) {
  test::CommandHarness h;
  h.call("clear_stale_git_lock_cmd", R"({"repoPath":"/nonexistent","lockPath":".git/index.lock"})");
  EXPECT_EQ(h.reconcile_count(), 1);
  h.call("clear_stale_git_lock_cmd", R"({"repoPath":"/nonexistent"})");
  EXPECT_EQ(h.reconcile_count(), 1);
  // save_app_state asks only after a successful save.
  h.call("save_app_state", R"({"newState":{"revision":"bad"}})");
  EXPECT_EQ(h.reconcile_count(), 1);
}

TEST(Dispatch, TaskCommands) {
  test::CommandHarness h;
  // An id that no task has is not an error: the events come back as an empty page and the task as
  // null.
  auto unknown = h.call("get_task_events", R"({"taskId":5,"afterSeq":0})");
  EXPECT_EQ(unknown.json, R"({"events":[],"dropped_events":0})");
  EXPECT_EQ(h.call("get_task", R"({"taskId":5})").json, "null");
  auto tm = h.tasks();
  // The first task of a fresh harness gets id 1, which the calls below write out literally.
  auto task = tm->create_task(tasks::kind::ImportRepoZip{.zip_name = "z"}, false);
  auto info = h.call("get_task", R"({"taskId":1})");
  // Searching backwards from position 0 can match at the start alone, so this is a prefix check;
  // the fields after version are left open.
  EXPECT_EQ(info.json.rfind(R"({"id":1,"kind":"import_repo_zip","zip_name":"z","status":"queued","version":1,)", 0), 0u)
      << info.json;
  // Dismissing a task that is still queued leaves it in the list. The same call after finish
  // removes it.
  h.call("dismiss_task", R"({"taskId":1})");
  EXPECT_EQ(h.call("list_tasks").json.substr(0, 8), R"([{"id":1)");
  task.finish(tasks::TaskStatus::Completed, nullptr, std::nullopt);
  h.call("dismiss_task", R"({"taskId":1})");
  EXPECT_EQ(h.call("list_tasks").json, "[]");
  auto events = h.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().first, "task-update");
  EXPECT_EQ(h.reconcile_count(), 1);  // the task's end
}

// 64 jobs queue on one repository's lock while its holder works on the blocking pool: the holder
// finishes, every queued job gets its turn, inline commands answer at once and work on another
// repository is not held up.
app::rt::Task<void> locked_work(app::App& app, std::shared_ptr<app::rt::AsyncMutex> lock, std::atomic<int>* done,
                                std::atomic<bool>* hold) {
  // The guard lives until the coroutine ends, so the repository stays locked across the blocking
  // work and the count below.
  auto guard = co_await lock->lock();
  // Awaiting the pool frees the worker thread meanwhile. With a hold flag the work lasts until the
  // flag is set; with null it takes about a millisecond.
  co_await app.runtime().blocking([hold] {
    if (hold)
      while (!hold->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ++*done;
}

TEST(Dispatch, NoStarvationBehindOneRepositoryLock) {
  // Declared before the harness, so they outlive the jobs that hold pointers to them.
  std::atomic<int> done_a{0}, done_b{0};
  std::atomic<bool> release_holder{false};
  // Two workers and two blocking threads are few enough to show the problem: the holder keeps one
  // blocking thread busy, and 64 waiters that each occupied a thread would leave nothing for other
  // calls.
  test::CommandHarness h(2, 2);
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }  // before the runtime is joined, also when an assertion ends the test
  } release{release_holder};
  auto locks = h.app().state<app::RepoLocks>();
  auto repo_a = locks->lock_for("/repos/a");
  // The loop after this waits until the holder owns the lock. Without it one of the 64 jobs could
  // get in first and done_a would not stay 0.
  h.app().runtime().spawn(locked_work(h.app(), repo_a, &done_a, &release_holder));
  while (!repo_a->is_locked()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int i = 0; i < 64; ++i) h.app().runtime().spawn(locked_work(h.app(), repo_a, &done_a, nullptr));

  // Both waits below measure from here, so the second one ends 60 seconds after this point, not
  // after the release.
  auto started = std::chrono::steady_clock::now();
  auto log_dir = h.try_call("get_log_dir");
  ASSERT_TRUE(log_dir && log_dir->ok);
  // Not an inline command, so its answer shows that the workers still take new jobs while 64
  // others wait.
  EXPECT_EQ(h.call("path_exists", R"({"path":"/"})").json, "true");
  h.app().runtime().spawn(locked_work(h.app(), locks->lock_for("/repos/b"), &done_b, nullptr));
  while (done_b.load() == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(done_b.load(), 1);
  // Still 0 proves that the other repository's job finished while this lock was held, not after it
  // came free.
  EXPECT_EQ(done_a.load(), 0);

  release_holder = true;
  // The last job counts itself before its guard is dropped, so the lock is free a moment later.
  while ((done_a.load() < 65 || repo_a->is_locked()) &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The holder plus the 64 queued jobs.
  EXPECT_EQ(done_a.load(), 65);
  EXPECT_FALSE(repo_a->is_locked());
}

TEST(RepoLocks, OneLockPerCanonicalFolder) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "repo");
  std::filesystem::create_directory_symlink(dir / "repo", dir / "link");
  app::RepoLocks locks;
  // The link and its target resolve to one canonical path and so share a lock; two locks would let
  // work on the same folder overlap.
  EXPECT_EQ(locks.lock_for(dir / "repo"), locks.lock_for(dir / "link"));
  EXPECT_EQ(locks.lock_for(dir / "repo"), locks.lock_for(dir / "." / "repo"));
  // A folder that does not exist cannot be resolved, so the path as written is the key and two
  // spellings get two locks.
  EXPECT_NE(locks.lock_for(dir / "new"), locks.lock_for(dir / "." / "new"));
  app::WorkflowLocks wf;
  EXPECT_EQ(wf.lock_for("a"), wf.lock_for("a"));
  // Slugs are compared exactly, case included.
  EXPECT_NE(wf.lock_for("a"), wf.lock_for("A"));
}

}  // namespace
