/*
 * Drives the worktree commands through a CommandHarness, mostly against git repositories created
 * for the test, and checks replies, task records, folders on disk and the state file. A typical
 * test prepares a repository, the state file and the Tralvex directory, starts a command, and then
 * waits for its task before looking at the results. The Tralvex directory is chosen by an
 * environment variable held in a ScopedEnv, which has to stay in scope until the work that reads
 * it is over.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/state/storage.h"
#include "desktop/host/command_test_harness.h"
#include "desktop/host/locks.h"
#include "tests/support/fake_tralvex.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Waits for the harness's tasks before reading the record, so the status seen is the final one. A
// lock held by the test must be released first, or the task being waited for cannot end.
json task_after(test::CommandHarness& h, std::uint64_t id) {
  h.wait_for_tasks();
  return h.ok("get_task", {{"taskId", id}});
}

// Reads the events from sequence 0 and keeps just their payloads, in page order, so that front()
// and back() are the first and last event of the page.
std::vector<json> task_events(test::CommandHarness& h, std::uint64_t id) {
  std::vector<json> out;
  const json page = h.ok("get_task_events", {{"taskId", id}, {"afterSeq", 0}});
  for (const auto& e : page["events"]) out.push_back(e["payload"]);
  return out;
}

// The full removal: the worktree and its appearance entry go, Tralvex receives one release
// request, and the rest of the repository's state stays.
TEST(RemoveWorktreeTask, RemovesDropsTheAppearanceAndReleasesTheTarget) {
  test::RemoteRepos r;
  const fs::path wt = r.root() / "wt" / "feat";
  test::git(r.clone(), {"worktree", "add", "-q", "-b", "feat", wt.string()});
  auto entry = test::repo_entry("R", r.clone());
  // "feat" also stands in worktree_order, to show further down that the removal leaves the order
  // list alone.
  entry.worktree_order = {"feat", "x"};
  entry.worktree_appearance.insert_or_assign("x", {.title = "X", .color = {}, .pr_url = {}});
  entry.worktree_appearance.insert_or_assign("feat", {.title = "F", .color = {}, .pr_url = {}});
  // Entries on both sides of "feat" let the test see that erasing the middle one keeps the order
  // of the others.
  entry.worktree_appearance.insert_or_assign("y", {.title = "Y", .color = {}, .pr_url = {}});
  const fs::path state_file = test::write_state({entry});
  test::FakeTralvex tx(test::FakeTralvex::Rule::Release);
  tx.list_targets({wt.string()});
  test::ScopedEnv tralvex_dir("KORVANE_TRALVEX_CONFIG_DIR", tx.dir().c_str());

  test::CommandHarness h;
  // dest is given with a trailing slash on purpose; the alias in the snapshot must still be
  // "feat".
  auto snap = h.ok("start_remove_worktree_task", {{"repoName", "R"},
                                                  {"repoPath", r.clone().string()},
                                                  {"dest", wt.string() + "/"},
                                                  {"force", false},
                                                  {"deleteBranch", "feat"}});
  EXPECT_EQ(snap["kind"], "remove_worktree");
  EXPECT_EQ(snap["repo_name"], "R");
  EXPECT_EQ(snap["alias"], "feat");
  EXPECT_EQ(snap["delete_branch"], "feat");
  EXPECT_EQ(snap["cancellable"], false);
  auto done = task_after(h, snap["id"]);
  EXPECT_EQ(done["status"], "completed") << done.dump();
  // A null error means the branch deletion asked for above reported no failure.
  EXPECT_EQ(done["outcome"], (json{{"branch_delete_error", nullptr}}));
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_EQ(tx.requests().size(), 1u);
  auto events = task_events(h, snap["id"]);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["step_count"], 4);
  EXPECT_EQ(events.back()["type"], "completed");

  auto after = state::read_state_file(state_file).value();
  // The file's revision is 1 after the removal, the mark of its single update.
  EXPECT_EQ(after.revision, 1u);
  ASSERT_EQ(after.repos.size(), 1u);
  // The order list still names the removed worktree; it is not part of what the removal edits.
  EXPECT_EQ(after.repos[0].worktree_order, (std::vector<std::string>{"feat", "x"}));
  ASSERT_EQ(after.repos[0].worktree_appearance.size(), 2u);
  EXPECT_EQ(after.repos[0].worktree_appearance.entries()[0].first, "x");
  EXPECT_EQ(after.repos[0].worktree_appearance.entries()[1].first, "y");
}

// Covers two ways to leave the state file untouched: a removal that fails, and one that succeeds
// but has no entry to drop. The file is compared byte for byte with its content from before.
TEST(RemoveWorktreeTask, FailureFailsTheTaskAndWritesNothing) {
  test::RemoteRepos r;
  const fs::path state_file = test::write_state({test::repo_entry("R", r.clone())});
  const std::string before = test::read_file(state_file);
  test::ScopedEnv tralvex_dir("KORVANE_TRALVEX_CONFIG_DIR", (r.root() / "tralvex").c_str());
  test::CommandHarness h;
  // dest is the clone itself, the main worktree, which is refused even with force set.
  auto snap = h.ok("start_remove_worktree_task", {{"repoName", "R"},
                                                  {"repoPath", r.clone().string()},
                                                  {"dest", r.clone().string()},
                                                  {"force", true},
                                                  {"deleteBranch", nullptr}});
  EXPECT_EQ(snap["delete_branch"], nullptr);
  auto done = task_after(h, snap["id"]);
  EXPECT_EQ(done["status"], "failed");
  EXPECT_EQ(done["error"]["code"], "io");
  EXPECT_EQ(done["error"]["cause"], "cannot remove the main worktree of the repo");
  EXPECT_EQ(test::read_file(state_file), before);

  // A worktree without an appearance entry in an unregistered repository: nothing is written.
  const fs::path wt = r.root() / "wt" / "plain";
  test::git(r.clone(), {"worktree", "add", "-q", "--detach", wt.string()});
  // "nobody" is not in the state file, so the repository lookup finds nothing; the worktree itself
  // is still removed and the task completes.
  auto other = h.ok("start_remove_worktree_task", {{"repoName", "nobody"},
                                                   {"repoPath", r.clone().string()},
                                                   {"dest", wt.string()},
                                                   {"force", false},
                                                   {"deleteBranch", nullptr}});
  auto removed = task_after(h, other["id"]);
  EXPECT_EQ(removed["status"], "completed");
  EXPECT_EQ(removed["outcome"], (json{{"branch_delete_error", nullptr}}));
  EXPECT_EQ(test::read_file(state_file), before);
}

// Moves refused by validation are answered as errors by the command itself, before a task exists.
TEST(MoveWorktreeTask, RefusedRequestsCreateNoTask) {
  test::CommandHarness h;
  struct Case {
    std::string old_dest, new_dest, name;
  };
  // A different parent folder, a destination ending in "..", and a colon in the name. The reported
  // name is the last component, except for "/w/..", which is reported whole.
  for (const Case& c : {Case{"/w/repo-a", "/x/repo-b", "repo-b"}, Case{"/w/repo-a", "/w/..", "/w/.."},
                        Case{"/w/repo-a", "/w/b:c", "b:c"}}) {
    auto err = h.error("start_move_worktree_task",
                       {{"repoName", "R"}, {"repoPath", "/w/repo"}, {"oldDest", c.old_dest}, {"newDest", c.new_dest}});
    EXPECT_EQ(err["code"], "invalid_folder_name");
    EXPECT_EQ(err["name"], c.name);
  }
  EXPECT_TRUE(h.ok("list_tasks", json::object()).empty());
}

// Holds the repository lock from the test to show that the move waits in the queue, changes
// nothing on disk meanwhile, and runs once the lock is released.
TEST(MoveWorktreeTask, MovesInsideTheParentAfterTheLockIsFree) {
  test::RemoteRepos r;
  const fs::path old_dest = r.root() / "wt" / "repo-a";
  const fs::path new_dest = r.root() / "wt" / "repo-b";
  test::git(r.clone(), {"worktree", "add", "-q", "-b", "a", old_dest.string()});
  test::ScopedEnv tralvex_dir("KORVANE_TRALVEX_CONFIG_DIR", (r.root() / "tralvex").c_str());
  test::CommandHarness h;
  // The path must be the one sent as repoPath, so that the test and the task contend for the same
  // lock.
  auto lock = h.app().state<app::RepoLocks>()->lock_for(r.clone());
  auto held = lock->try_lock();
  ASSERT_TRUE(held.owns());
  auto snap = h.ok("start_move_worktree_task", {{"repoName", "R"},
                                                {"repoPath", r.clone().string()},
                                                {"oldDest", old_dest.string()},
                                                {"newDest", new_dest.string()}});
  EXPECT_EQ(snap["kind"], "move_worktree");
  EXPECT_EQ(snap["alias"], "repo-a");
  EXPECT_EQ(snap["old_dest"], old_dest.string());
  EXPECT_EQ(snap["dest"], new_dest.string());
  EXPECT_EQ(snap["status"], "queued");
  // That something does not happen cannot be awaited, so the task gets 200 ms in which it could
  // wrongly start; after them it must still be queued with the old folder in place.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(h.ok("get_task", {{"taskId", snap["id"]}})["status"], "queued");
  EXPECT_TRUE(fs::exists(old_dest));
  // Has to come before task_after, which would otherwise wait for a task that is itself waiting
  // for this lock.
  held.unlock();
  auto done = task_after(h, snap["id"]);
  EXPECT_EQ(done["status"], "completed") << done.dump();
  EXPECT_TRUE(fs::exists(new_dest / "README.md"));
  EXPECT_FALSE(fs::exists(old_dest));
}

// Compares the raw reply text because parsing into nlohmann::json sorts the keys by name and would
// hide their order: "kind" comes first here, though "case_twins" sorts before it.
TEST(PreflightCommand, AnswersInRecordOrder) {
  test::RemoteRepos r;
  test::CommandHarness h;
  auto reply = h.call("preflight_worktree_base",
                      {{"repoPath", r.clone().string()},
                       {"branchAction", {{"mode", "create_new"}, {"branch", "x"}, {"base", "main"}}},
                       {"fetchFirst", true}});
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"kind":"ready","fetch_fallback":null,"case_twins":[]})");
  // "MAIN" differs from the existing branch "main" in case alone and is still reported as taken.
  auto taken = h.error("preflight_worktree_base", {{"repoPath", r.clone().string()},
                                                   {"branchAction", {{"mode", "create_new"}, {"branch", "MAIN"}, {"base", "main"}}},
                                                   {"fetchFirst", false}});
  EXPECT_EQ(taken, (json{{"code", "branch_already_exists"}, {"branch", "MAIN"}}));
}

// One listed folder, one unlisted folder, and then a broken target list.
TEST(TralvexTargetCommand, TrueOnlyForAListedTarget) {
  test::TempDir dir;
  test::FakeTralvex tx(test::FakeTralvex::Rule::Silent);
  tx.list_targets({(dir / "a").string()});
  test::CommandHarness h;
  {
    test::ScopedEnv tralvex_dir("KORVANE_TRALVEX_CONFIG_DIR", tx.dir().c_str());
    EXPECT_EQ(h.ok("is_tralvex_target_cmd", {{"worktreePath", (dir / "a").string()}}), true);
    EXPECT_EQ(h.ok("is_tralvex_target_cmd", {{"worktreePath", (dir / "b").string()}}), false);
    // With an unreadable list even the folder that was a target a moment ago is answered false,
    // and h.ok requires that this is no command error.
    test::write_file(tx.dir() / "sync-targets.json", "not json");
    EXPECT_EQ(h.ok("is_tralvex_target_cmd", {{"worktreePath", (dir / "a").string()}}), false);
  }
}

}  // namespace
