/*
 * Checks worktree creation at three levels: the function that records a new worktree in a
 * repository entry, the task run inside a command harness, and the headless runner started as a
 * separate process. The task tests work on real git repositories from RemoteRepos, start the
 * command with a plan, wait for the task to end, then compare the task's snapshot, the files, the
 * git configuration and the stored state. One of them holds the repository's lock itself, to show
 * that a task stays queued until the lock is free. State has to be written before the command
 * runs, since the results are judged against it.
 */
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine/git_ops.h"
#include "core/state/storage.h"
#include "desktop/host/command_test_harness.h"
#include "desktop/host/locks.h"
#include "desktop/worktrees/worktree_record.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using state::WorktreeAppearance;

// The colour is always set, so an appearance made here is never blank, and entries differ by title
// alone.
WorktreeAppearance look(std::string title) { return {.title = std::move(title), .color = "#f00", .pr_url = {}}; }

TEST(RecordNewWorktree, OrderAndAppearance) {
  struct Case {
    std::vector<std::string> order;
    std::vector<std::string> want;
  };
  // The new name goes to the front and its earlier places disappear. In {"x","a","y","a"} both
  // copies of "a" are removed, leaving {"x","y"}, and one "a" is put first. An empty order simply
  // becomes {"a"}.
  for (const Case& c : {Case{{"b", "a", "c"}, {"a", "b", "c"}}, Case{{"x", "a", "y", "a"}, {"a", "x", "y"}},
                        Case{{}, {"a"}}}) {
    state::RepoEntry repo;
    repo.worktree_order = c.order;
    app::record_new_worktree(repo, "a", std::nullopt);
    EXPECT_EQ(repo.worktree_order, c.want);
    // Without an appearance no entry is created, not even an empty one.
    EXPECT_TRUE(repo.worktree_appearance.empty());
  }
  state::RepoEntry repo;
  repo.worktree_appearance.insert_or_assign("x", look("X"));
  repo.worktree_appearance.insert_or_assign("a", look("old"));
  repo.worktree_appearance.insert_or_assign("y", look("Y"));
  // Appearances follow a different rule from the order: an existing key keeps its position and
  // only its value changes. "a" stays at index 1 between "x" and "y", and the size stays 3.
  app::record_new_worktree(repo, "a", look("new"));
  ASSERT_EQ(repo.worktree_appearance.size(), 3u);
  EXPECT_EQ(repo.worktree_appearance.entries()[1].first, "a");
  EXPECT_EQ(repo.worktree_appearance.entries()[1].second.title, "new");
  // A key not seen before is added at the end, not at the front.
  app::record_new_worktree(repo, "z", look("Z"));
  EXPECT_EQ(repo.worktree_appearance.entries().back().first, "z");

  // An appearance with nothing set counts as none, while a single field, here only pr_url, is
  // enough to keep it.
  EXPECT_FALSE(app::effective_appearance(WorktreeAppearance{}).has_value());
  EXPECT_TRUE(app::effective_appearance(WorktreeAppearance{.title = {}, .color = {}, .pr_url = "u"}).has_value());
}

// Builds a plan whose paths lie under the fixture's own folder. The destination is worktree_root
// plus the alias, so the alias "feat" gives <root>/wt/feat. Fetching is off unless a test switches
// it on.
json plan(const test::RemoteRepos& r, const std::string& repo_name, const std::string& alias, json action) {
  return {{"repo_path", r.clone().string()}, {"repo_name", repo_name}, {"branch_action", std::move(action)},
          {"fetch_first", false},            {"worktree_root", (r.root() / "wt").string()},
          {"worktree_alias", alias},         {"work_root", r.root().string()}};
}

json task_after(test::CommandHarness& h, std::uint64_t id) {
  // Waiting first makes the snapshot a final one; read directly after the start it could still say
  // queued or running.
  h.wait_for_tasks();
  return h.ok("get_task", {{"taskId", id}});
}

TEST(CreateWorktreeTask, UnregisteredRepositoryStillCompletes) {
  test::RemoteRepos r;
  // The state knows only a repository called "other", so the plan's "R" has no entry in which the
  // worktree could be recorded.
  const fs::path state_file = test::write_state({test::repo_entry("other", r.root() / "other")});
  const std::string before = test::read_file(state_file);
  test::CommandHarness h;
  auto snap = h.ok("start_create_worktree_task",
                   {{"plan", plan(r, "R", "feat", {{"mode", "create_new"}, {"branch", "feat"}, {"base", "origin/main"}})},
                    {"appearance", nullptr}});
  auto done = task_after(h, snap["id"]);
  EXPECT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["outcome"]["dest"], (r.root() / "wt" / "feat").string());
  EXPECT_TRUE(fs::exists(r.root() / "wt" / "feat" / ".git"));
  // The whole file is compared as text, so a rewrite that changed only the revision would fail
  // too.
  EXPECT_EQ(test::read_file(state_file), before);
  // The base is kept in the repository and not in the state file, so it is recorded even for an
  // unregistered repository. The plan's "origin/main" is stored as "main".
  EXPECT_EQ(engine::git_ops::read_branch_base(r.clone(), "feat").value(), "main");
}

TEST(CreateWorktreeTask, FailedCreationChangesNothingAndUseExistingRecordsNoBase) {
  test::RemoteRepos r;
  auto registered = test::repo_entry("R", r.clone());
  registered.worktree_order = {"x"};
  const fs::path state_file = test::write_state({registered});
  const std::string before = test::read_file(state_file);
  // The folder already stands where the worktree would go, which makes the creation fail with
  // dest_exists.
  fs::create_directories(r.root() / "wt" / "taken");
  test::CommandHarness h;

  auto snap = h.ok("start_create_worktree_task",
                   {{"plan", plan(r, "R", "taken", {{"mode", "create_new"}, {"branch", "t"}, {"base", "main"}})}});
  auto failed = task_after(h, snap["id"]);
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["error"]["code"], "dest_exists");
  EXPECT_EQ(test::read_file(state_file), before);
  // The task body returns on a failed creation before it reaches the step that records the base,
  // so branch "t" has none.
  EXPECT_FALSE(engine::git_ops::read_branch_base(r.clone(), "t").value().has_value());

  // An existing branch: the worktree is recorded, no base is.
  test::git(r.clone(), {"branch", "side"});
  // An appearance whose three values are null is given here, not left out, to show that it is
  // stored no differently from a missing one.
  auto snap2 = h.ok("start_create_worktree_task",
                    {{"plan", plan(r, "R", "side", {{"mode", "use_existing"}, {"branch", "side"}})},
                     {"appearance", {{"title", nullptr}, {"color", nullptr}, {"pr_url", nullptr}}}});
  EXPECT_EQ(task_after(h, snap2["id"])["status"], "completed");
  EXPECT_FALSE(engine::git_ops::read_branch_base(r.clone(), "side").value().has_value());
  auto after = state::read_state_file(state_file).value();
  ASSERT_EQ(after.repos.size(), 1u);
  // "side" is put in front of the "x" that was there before. This also shows that the failed
  // attempt with alias "taken" left nothing behind.
  EXPECT_EQ(after.repos[0].worktree_order, (std::vector<std::string>{"side", "x"}));
  EXPECT_TRUE(after.repos[0].worktree_appearance.empty());
}

TEST(CreateWorktreeTask, SecondCreationOfOneRepositoryWaitsForTheFirst) {
  test::RemoteRepos r;
  test::write_state({test::repo_entry("R", r.clone())});
  test::CommandHarness h;
  // The same lock the task will ask for, because it is looked up by the path that the plan carries
  // as repo_path. The test itself plays the part of the first creation.
  auto lock = h.app().state<app::RepoLocks>()->lock_for(r.clone());
  auto held = lock->try_lock();
  ASSERT_TRUE(held.owns());
  auto a = h.ok("start_create_worktree_task",
                {{"plan", plan(r, "R", "a", {{"mode", "create_new"}, {"branch", "a"}, {"base", "main"}})}});
  EXPECT_EQ(a["status"], "queued");
  // The pause gives the task time to reach the lock. Without it the second check could see
  // "queued" merely because the task had not been scheduled yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(h.ok("get_task", {{"taskId", a["id"]}})["status"], "queued");
  // Must come before task_after, which waits for tasks to end: this one cannot end while the test
  // holds its lock.
  held.unlock();
  EXPECT_EQ(task_after(h, a["id"])["status"], "completed");
}

// The headless runner on a real repository: one refused call, then one creation followed to its end.
TEST(CreateWorktreeEndToEnd, ThroughTheHeadlessRunner) {
  test::RemoteRepos r;
  auto registered = test::repo_entry("R", r.clone());
  // "feat-x" is listed already, in second place, so the run has to move it and not merely insert
  // it.
  registered.worktree_order = {"old", "feat-x"};
  registered.worktree_appearance.insert_or_assign("old", look("Old"));
  auto other = test::repo_entry("S", r.root() / "s");
  state::AppState initial;
  initial.repos = {registered, other};
  // An arbitrary starting number. The final check expects 8, which means that the whole run saved
  // the state once.
  initial.revision = 7;
  const fs::path state_file = state::state_path().value();
  ASSERT_TRUE(state::write_state_file(state_file, initial).has_value());

  json good = plan(r, "R", "feat-x", {{"mode", "create_new"}, {"branch", "feat/x"}, {"base", "origin/main"}});
  // Adds a fetch ahead of the creation of the worktree, which is why two steps are expected below.
  good["fetch_first"] = true;
  json bad = plan(r, "R", "..", {{"mode", "create_new"}, {"branch", "y"}, {"base", "main"}});
  // One request per line, with the refused one first. If it had registered a task, that task would
  // have taken id 1 and the checks on the ids would fail.
  std::string input = json{{"id", "bad"}, {"cmd", "start_create_worktree_task"}, {"args", {{"plan", bad}}}}.dump() + "\n" +
                      json{{"id", "go"},
                           {"cmd", "start_create_worktree_task"},
                           {"args", {{"plan", good}, {"appearance", {{"title", "X"}, {"color", "#0f0"}}}}}}
                          .dump() +
                      "\n";
  auto run = test::run({KORVANE_BINARY_DIR "/desktop/korvane-invoke"}, r.root(), input);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  std::vector<json> lines;
  std::istringstream in(run.out);
  // json::parse throws on a line that is not JSON, so stray output on the runner's standard output
  // fails the test.
  for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));

  // The refused call: its error, and no task at all.
  std::optional<json> bad_answer, go_answer;
  std::vector<json> updates, events;
  // Answers carry an id and notifications carry an event name, and both kinds share one stream.
  // They are sorted by content because the order between them is not what is tested here.
  for (const auto& l : lines) {
    if (l.contains("id") && l["id"] == "bad") bad_answer = l;
    if (l.contains("id") && l["id"] == "go") go_answer = l;
    if (l.value("event", "") == "task-update") updates.push_back(l["payload"]);
    if (l.value("event", "") == "task-event") events.push_back(l["payload"]);
  }
  ASSERT_TRUE(bad_answer && go_answer) << run.out;
  EXPECT_EQ(bad_answer->at("error")["code"], "invalid_folder_name");
  EXPECT_EQ(bad_answer->at("error")["name"], "..");
  for (const auto& u : updates) EXPECT_EQ(u["id"], 1) << u.dump();

  // Answered at once with the queued snapshot.
  const json& snap = go_answer->at("ok");
  EXPECT_EQ(snap["id"], 1);
  EXPECT_EQ(snap["kind"], "create_worktree");
  EXPECT_EQ(snap["repo_name"], "R");
  EXPECT_EQ(snap["alias"], "feat-x");
  EXPECT_EQ(snap["status"], "queued");
  EXPECT_EQ(snap["cancellable"], false);

  std::vector<std::string> statuses;
  for (const auto& u : updates) statuses.push_back(u["status"]);
  // The full list is compared, so a repeated or missing status change fails as well as a wrong
  // order.
  EXPECT_EQ(statuses, (std::vector<std::string>{"queued", "running", "completed"}));
  const fs::path dest = r.root() / "wt" / "feat-x";
  // Keys in ascending byte order, as written.
  EXPECT_NE(run.out.find("\"outcome\":{\"applied_steps\":2,\"dest\":\"" + dest.string() +
                         "\",\"outcome\":\"completed\"}"),
            std::string::npos)
      << run.out;

  // Events numbered from 1, in the order of the creation.
  std::vector<std::string> kinds;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // The index counts from 0 and seq from 1, so the first event has seq 1; a gap or a repeated
    // number would break the match.
    EXPECT_EQ(events[i]["seq"], i + 1);
    kinds.push_back(events[i]["payload"]["type"]);
  }
  EXPECT_EQ(kinds.front(), "started");
  EXPECT_EQ(kinds.back(), "completed");
  const json& started = events.front()["payload"];
  EXPECT_EQ(started["step_count"], 2);
  EXPECT_EQ(started["dest"], dest.string());
  // Steps in order; each step's log lines lie between its start and its end.
  std::vector<json> step_starts;
  std::vector<std::string> shape;
  // -1 means that no step is open. Step indexes start at 0, so a log line outside a step cannot
  // match it.
  int open_step = -1, worktree_logs = 0;
  for (const auto& e : events) {
    const json& p = e["payload"];
    const std::string type = p["type"];
    if (type == "step_started") {
      step_starts.push_back(p);
      open_step = p["idx"];
    } else if (type == "step_completed") {
      EXPECT_EQ(p["idx"], open_step);
      open_step = -1;
    }
    // Log lines are kept out of the shape because their number depends on what git prints; the
    // remaining events have a fixed sequence.
    if (type != "step_log") {
      shape.push_back(type);
      continue;
    }
    EXPECT_EQ(p["idx"], open_step) << p.dump();
    if (p["idx"] == 1) ++worktree_logs;
  }
  EXPECT_EQ(shape, (std::vector<std::string>{"started", "step_started", "step_completed", "step_started",
                                             "step_completed", "completed"}))
      << json(kinds).dump();
  // Only the step at index 1, the creation of the worktree, must have produced log lines. The
  // fetch may be silent.
  EXPECT_GT(worktree_logs, 0);
  ASSERT_EQ(step_starts.size(), 2u);
  EXPECT_EQ(step_starts[0], json({{"type", "step_started"}, {"idx", 0}, {"kind", "git_fetch"},
                                  {"message", "git fetch --all --prune (R)"}}));
  EXPECT_EQ(step_starts[1]["kind"], "git_worktree_add");
  // The branch starts from "origin/main" as the plan says; only the recorded base, checked below,
  // loses the prefix.
  EXPECT_EQ(step_starts[1]["message"], "git worktree add -b feat/x --no-track --end-of-options " + dest.string() + " origin/main");
  EXPECT_EQ(events.back()["payload"], json({{"type", "completed"}, {"dest", dest.string()}, {"applied", 2}}));

  // The base without "origin/", and the settings.
  EXPECT_EQ(test::git(r.clone(), {"config", "branch.feat/x.korvane-base"}), "main\n");
  EXPECT_EQ(test::git(dest, {"branch", "--show-current"}), "feat/x\n");
  auto after = state::read_state_file(state_file).value();
  EXPECT_EQ(after.revision, 8u);
  ASSERT_EQ(after.repos.size(), 2u);
  // {"old","feat-x"} becomes {"feat-x","old"}: the name is taken out of second place and put
  // first.
  EXPECT_EQ(after.repos[0].worktree_order, (std::vector<std::string>{"feat-x", "old"}));
  ASSERT_EQ(after.repos[0].worktree_appearance.size(), 2u);
  // Here the new entry comes last, the opposite of the order above, because "feat-x" had no
  // appearance before the run.
  EXPECT_EQ(after.repos[0].worktree_appearance.entries()[0].first, "old");
  EXPECT_EQ(after.repos[0].worktree_appearance.entries()[1].first, "feat-x");
  EXPECT_EQ(after.repos[0].worktree_appearance.entries()[1].second,
            (WorktreeAppearance{.title = "X", .color = "#0f0", .pr_url = std::nullopt}));
  // The second repository must come through the rewrite of the file with each of its fields
  // unchanged.
  EXPECT_EQ(after.repos[1], other);
}

}  // namespace
