/*
 * Runs the update, sync, repair and lock-clearing commands through a command harness against real
 * git repositories in temporary scenarios. A start command answers with a snapshot of the task;
 * the helpers wait for the task by way of that snapshot's id, then read its final record and its
 * events. The conflict tests feed the shas of a task's outcome into the resolving command, so
 * their steps depend on each other and must stay in order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/worktrees/test_scenario.h"
#include "desktop/host/command_test_harness.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using test::Scenario;
using test::Upstream;

// The snapshot from the start command is not updated in place, so the task is fetched again by id
// after the wait.
json finished(test::CommandHarness& h, const json& snapshot) {
  h.wait_for_tasks();
  return h.ok("get_task", {{"taskId", snapshot["id"]}});
}

// Leaves out step_log events, whose number and text depend on git's output, so that the remaining
// sequence can be compared exactly.
std::vector<std::string> event_types(test::CommandHarness& h, const json& snapshot) {
  std::vector<std::string> types;
  const json page = h.ok("get_task_events", {{"taskId", snapshot["id"]}, {"afterSeq", 0}});
  for (const json& e : page["events"])
    if (e["payload"]["type"] != "step_log") types.push_back(e["payload"]["type"]);
  return types;
}

// dirty is either a mode such as "stash_and_pop" or null when there is no uncommitted work to
// carry over.
json update_plan(const Scenario& s, json dirty) {
  return {{"worktree_path", s.w().string()}, {"repo_name", "R"},       {"branch", "main"},
          {"upstream", "origin/main"},       {"strategy", "merge"},    {"dirty", std::move(dirty)}};
}

TEST(UpdateBranchCommand, TaskKindOutcomeAndResolution) {
  // Upstream changes the same file as the local edit, which makes restoring the stash collide
  // after the update itself has gone through.
  Scenario s(Upstream::SameFile);
  test::CommandHarness h;
  auto snap = h.ok("start_update_branch_task", {{"plan", update_plan(s, "stash_and_pop")}, {"repoPath", s.w().string()}});
  EXPECT_EQ(snap["kind"], "update_branch");
  EXPECT_EQ(snap["alias"], "clone");
  EXPECT_EQ(snap["branch"], "main");
  EXPECT_EQ(snap["cancellable"], false);
  json done = finished(h, snap);
  ASSERT_EQ(done["status"], "completed") << done.dump();
  const json& o = done["outcome"];
  EXPECT_EQ(o["type"], "stash_pop_conflict");
  EXPECT_EQ(o["pre_update_sha"], s.start);
  // Three steps start: the first two complete, the third fails, and the conflict event closes the
  // list although the task's status is completed.
  EXPECT_EQ(event_types(h, snap),
            (std::vector<std::string>{"started", "step_started", "step_completed", "step_started", "step_completed",
                                      "step_started", "step_failed", "stash_pop_conflict"}));

  // Sent without stashSha and postUpdateSha on purpose: keeping the updated state needs neither.
  json args = {{"repoPath", s.w().string()}, {"worktreePath", s.w().string()}, {"keep", true},
               {"preUpdateSha", o["pre_update_sha"]}};
  EXPECT_TRUE(h.ok("resolve_stash_pop_conflict", args).is_null());
  // Going back does need the stash, so the same arguments are refused until both shas are added
  // below.
  args["keep"] = false;
  EXPECT_EQ(h.error("resolve_stash_pop_conflict", args)["code"], "check_failed");
  args["stashSha"] = o["stash_sha"];
  args["postUpdateSha"] = o["post_update_sha"];
  EXPECT_TRUE(h.ok("resolve_stash_pop_conflict", args).is_null());
  s.expect_edit_kept(json::object(), false);
  // The branch is back at the commit it had before the update.
  EXPECT_EQ(test::head_of(s.w()), s.start);
}

TEST(UpdateBranchCommand, PlanArguments) {
  Scenario s(Upstream::Apart, false);
  test::CommandHarness h;
  json plan = update_plan(s, nullptr);
  // A plan lacking a field must be refused before a task is recorded, hence the empty task list.
  plan.erase("strategy");
  EXPECT_FALSE(h.call("start_update_branch_task", {{"plan", plan}, {"repoPath", s.w().string()}}).ok);
  EXPECT_TRUE(h.ok("list_tasks", json::object()).empty());
  auto snap = h.ok("start_update_branch_task", {{"plan", update_plan(s, nullptr)}, {"repoPath", s.w().string()}});
  // Compares the whole outcome, so an additional field would fail the test as well.
  EXPECT_EQ(finished(h, snap)["outcome"], (json{{"type", "completed"}, {"strategy", "merge"}}));
}

TEST(SyncFromBaseCommand, ConflictThenResolutionThenStashGone) {
  Scenario s(Upstream::SameFile);
  test::CommandHarness h;
  auto snap = h.ok("start_sync_from_base_task", {{"repoName", "R"},
                                                 {"repoPath", s.w().string()},
                                                 {"worktreePath", s.w().string()},
                                                 {"baseBranch", "origin/main"},
                                                 {"remote", "origin"}});
  EXPECT_EQ(snap["kind"], "sync_from_base");
  EXPECT_EQ(snap["base_branch"], "origin/main");
  json done = finished(h, snap);
  ASSERT_EQ(done["status"], "completed") << done.dump();
  const json o = done["outcome"];
  ASSERT_EQ(o["type"], "stash_pop_conflict");
  json ctx = {{"pre_sync_sha", o["pre_sync_sha"]}, {"post_sync_sha", o["post_sync_sha"]},
              {"stash_sha", o["stash_sha"]}};
  // An unknown resolution must fail without touching the stash, which the real resolution below
  // still needs.
  json args = {{"repoPath", s.w().string()}, {"worktreePath", s.w().string()}, {"resolution", "bogus"}, {"ctx", ctx}};
  EXPECT_FALSE(h.call("resolve_sync_stash_conflict", args).ok);
  EXPECT_TRUE(s.stash_listed(o["stash_sha"]));
  args["resolution"] = "revert_to_previous";
  EXPECT_TRUE(h.ok("resolve_sync_stash_conflict", args).is_null());
  s.expect_edit_kept(json::object(), false);
  // The successful revert used up the stash, so repeating the same call reports it as gone, with
  // its sha.
  EXPECT_EQ(h.error("resolve_sync_stash_conflict", args),
            (json{{"code", "stash_gone"}, {"stash_sha", o["stash_sha"]}}));
}

TEST(RepairAndLockCommands, EventsAndAnswers) {
  test::RemoteRepos repos;
  const fs::path wt = repos.root() / "half";
  test::git(repos.clone(), {"worktree", "add", "-q", wt.string()});
  const fs::path admin = repos.clone() / ".git" / "worktrees" / "half";
  // Imitates a worktree whose creation was cut short: it has no index, and its locked file still
  // says initializing.
  fs::remove(admin / "index");
  test::write_file(admin / "locked", "initializing\n");
  test::CommandHarness h;
  json args = {{"repoName", "R"}, {"repoPath", repos.clone().string()}, {"worktreePath", wt.string()}};

  // With an index.lock present the repair must give up; once it is removed, the same arguments
  // succeed.
  test::write_file(admin / "index.lock", "");
  auto busy = h.ok("start_repair_worktree_task", args);
  EXPECT_EQ(busy["kind"], "repair_worktree");
  EXPECT_EQ(finished(h, busy)["error"]["code"], "git_lock_busy");
  EXPECT_EQ(event_types(h, busy), (std::vector<std::string>{"started", "failed"}));

  fs::remove(admin / "index.lock");
  auto repaired = h.ok("start_repair_worktree_task", args);
  json done = finished(h, repaired);
  EXPECT_EQ(done["status"], "completed");
  EXPECT_FALSE(done.contains("outcome"));
  EXPECT_EQ(event_types(h, repaired), (std::vector<std::string>{"started", "completed"}));
  EXPECT_TRUE(fs::exists(admin / "index"));

  // This is the lock of the main clone, not that of the worktree used above.
  const fs::path lock = repos.clone() / ".git" / "index.lock";
  test::write_file(lock, "");
  json clear = {{"repoPath", repos.clone().string()}, {"lockPath", lock.string()}};
  EXPECT_EQ(h.error("clear_stale_git_lock_cmd", clear)["code"], "git_lock_busy");
  // Backdating the file makes it count as stale without the test having to wait.
  fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::seconds(700));
  EXPECT_TRUE(h.ok("clear_stale_git_lock_cmd", clear).is_null());
  EXPECT_FALSE(fs::exists(lock));
}

}  // namespace
