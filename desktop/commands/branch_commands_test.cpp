/*
 * Runs branch and fetch commands by name through a command harness and compares their JSON answers
 * or error codes. Each test builds its own harness, and the repositories come from git fixtures in
 * which a clone tracks a remote. The last test also takes the repository lock out of the app's
 * state, to show that a command waits for it.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/state/storage.h"
#include "desktop/host/command_test_harness.h"
#include "desktop/host/locks.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

TEST(BranchCommands, ListLookUpAndHead) {
  test::RemoteRepos r;
  // Writes the remote-tracking ref directly, without a fetch, so dev exists only as origin/dev and
  // has no local branch.
  test::git(r.clone(), {"update-ref", "refs/remotes/origin/dev", "HEAD"});
  test::CommandHarness h;
  const std::string repo = r.clone().string();

  auto listed = h.ok("list_branches", {{"repoPath", repo}});
  // Three refs give two entries: main and origin/main are folded into one with scope
  // local_and_remote.
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(listed[0]["name"], "main");
  EXPECT_EQ(listed[0]["scope"], "local_and_remote");
  EXPECT_EQ(listed[1]["name"], "origin/dev");
  EXPECT_EQ(listed[1]["scope"], "remote");

  EXPECT_EQ(h.ok("branch_exists", {{"repoPath", repo}, {"name", "origin/dev"}}), true);
  // A remote-tracking branch is found only with its remote prefix, so plain dev does not match.
  EXPECT_EQ(h.ok("branch_exists", {{"repoPath", repo}, {"name", "dev"}}), false);
  EXPECT_EQ(h.ok("get_repo_head", {{"repoPath", repo}}), "main");

  // The fixture's root folder is not itself a repository: the first two commands fail on it, while
  // the head command answers null.
  const std::string plain = r.root().string();
  EXPECT_EQ(h.error("list_branches", {{"repoPath", plain}})["code"], "repo_not_found");
  EXPECT_EQ(h.error("branch_exists", {{"repoPath", plain}, {"name", "main"}})["code"], "repo_not_found");
  EXPECT_EQ(h.ok("get_repo_head", {{"repoPath", plain}}), nullptr);
}

TEST(BranchCommands, EnsureReposDirUnderTheWorkRoot) {
  test::TempDir root;
  test::CommandHarness h;
  // This state has no work root, so the command has to fail before it creates anything.
  test::write_state({});
  auto missing = h.error("ensure_repos_dir", json::object());
  EXPECT_EQ(missing, (json{{"code", "io"}, {"context", "resolve the repos folder"}, {"cause", "work root no configurado"}}));

  state::AppState s;
  s.root = root.path();
  // The root is set while the harness is already running, and the next call has to see it without
  // a restart.
  ASSERT_TRUE(state::write_state_file(*state::state_path(), s));
  const json first = h.ok("ensure_repos_dir", json::object());
  EXPECT_EQ(first, (root / "repos").string());
  EXPECT_TRUE(fs::is_directory(root / "repos"));
  // The folder exists by now, and the answer must stay the same.
  EXPECT_EQ(h.ok("ensure_repos_dir", json::object()), first);
}

TEST(FetchCommands, ReconcileIsRequestedWhateverTheOutcome) {
  test::RemoteRepos r;
  test::CommandHarness h;

  EXPECT_EQ(h.ok("fetch_repo", {{"repoPath", r.clone().string()}}), nullptr);
  EXPECT_EQ(h.error("fetch_repo", {{"repoPath", r.root().string()}})["code"], "git_failed");
  // A remote that starts with dashes would reach git as an option, so the command has to refuse
  // it.
  auto refused = h.error("fetch_remote_for_branch",
                         {{"worktreePath", r.clone().string()}, {"branch", "main"}, {"remote", "--upload-pack=touch x"}});
  EXPECT_EQ(refused["code"], "check_failed");
  auto counted = h.ok("fetch_remote_for_branch", {{"worktreePath", r.clone().string()}, {"branch", "main"}, {"remote", "origin"}});
  EXPECT_EQ(counted, (json{{"ahead", 0}, {"behind", 0}, {"dirty_count", 0}, {"upstream_full", "origin/main"}, {"fetch_fallback", nullptr}}));
  // Four calls, two of them failed, give four requests: an error must not skip the reconcile.
  EXPECT_EQ(h.reconcile_count(), 4);
}

TEST(FetchCommands, SetBranchUpstreamWaitsForTheRepositoryLock) {
  test::RemoteRepos r;
  test::git(r.clone(), {"branch", "side"});
  test::CommandHarness h;
  auto lock = h.app().state<app::RepoLocks>()->lock_for(r.clone());
  auto held = lock->try_lock();
  ASSERT_TRUE(held.owns());
  auto pending = h.start("set_branch_upstream", {{"repoPath", r.clone().string()},
                                                 {"worktreePath", r.clone().string()},
                                                 {"branch", "side"},
                                                 {"upstream", "origin/main"}});
  // Still pending after 300 ms. A merely slow command would pass this too, so the next check looks
  // at the repository itself: git config --get exits non-zero while the key is unset.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_NE(test::run({"git", "-C", r.clone().string(), "config", "--get", "branch.side.merge"}).exit_code, 0)
      << "git ran while the lock was held";
  // Must come before pending.get(), which would otherwise wait forever for a command that is
  // waiting for this lock.
  held.unlock();
  const app::Reply reply = pending.get();
  EXPECT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(test::git(r.clone(), {"config", "branch.side.merge"}), "refs/heads/main\n");
}

}  // namespace
