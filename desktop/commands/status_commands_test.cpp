/*
 * Drives the worktree status, light listing and pending changes commands through a command harness
 * against real git repositories in temporary folders, and drives the status coordinator directly
 * with coroutines. Command tests start requests, wait for the replies and compare the JSON with
 * what is on disk, while SlowStatusGit counts status runs and how many overlap. Many tests then
 * read the coordinator's in_flight count or gate permits, which show an entry or permit left
 * behind. The overlap tests depend on their sleeps: a request must arrive while an earlier one is
 * still running.
 */
#include <algorithm>
#include <future>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/host/command_test_harness.h"
#include "desktop/worktrees/status_coordinator.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/slow_status_git.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// A repository "repo" with one commit and linked worktrees w0..w<n-1>, registered as "R".
struct Worktrees {
  // Declared before repo, whose initializer uses it, and so destroyed after the paths built from
  // it.
  test::TempDir dir;
  fs::path repo = dir / "repo";
  std::vector<fs::path> wts;

  explicit Worktrees(int n) {
    fs::create_directories(repo);
    test::git(repo, {"init", "-q"});
    // The commit has to come before the worktrees: git needs one for the new branches to start
    // from.
    test::commit_file(repo, "a.txt", "a\n", "first");
    for (int i = 0; i < n; ++i) {
      wts.push_back(dir / "wts" / ("w" + std::to_string(i)));
      // Each worktree gets its own branch (w0 on b0, w1 on b1), since git refuses to check out one
      // branch in two worktrees.
      test::git(repo, {"worktree", "add", "-q", "-b", "b" + std::to_string(i), wts.back().string()});
    }
    test::write_state({test::repo_entry("R", repo)});
  }
};

using test::SlowStatusGit;

json status_args(const fs::path& wt) { return {{"repoName", "R"}, {"worktreePath", wt.string()}}; }

// All ten requests are started before the first reply is awaited, so they compete for the four
// permits of the gate.
TEST(WorktreeStatusCommand, TenWorktreesAtOnceNeverRunMoreThanFour) {
  Worktrees f(10);
  SlowStatusGit git("1");
  test::CommandHarness h;
  std::vector<std::future<app::Reply>> calls;
  for (const auto& wt : f.wts) calls.push_back(h.start("get_worktree_status_cmd", status_args(wt)));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    app::Reply r = calls[i].get();
    ASSERT_TRUE(r.ok) << r.json;
    auto j = json::parse(r.json);
    // Replies are matched by start order, not by finish order, so a path that belongs to another
    // request would show here.
    EXPECT_EQ(j["path"], fs::canonical(f.wts[i]).string());
    // Checked on the raw text because a parsed json object sorts its keys and loses the order they
    // were sent in.
    EXPECT_EQ(r.json.substr(0, 8), "{\"path\":");
  }
  EXPECT_EQ(git.starts(), 10);
  // Equality tests both sides: a fifth run at once breaks the limit, and fewer than four means
  // requests wait without need.
  EXPECT_EQ(git.max_overlap(), 4);
  EXPECT_EQ(h.app().state<app::StatusCoordinator>()->in_flight(), 0u);
  EXPECT_EQ(h.app().state<app::StatusCoordinator>()->gate().available(), 4u);
}

// Overlapping requests are joined by the folder they resolve to, not by the text of the path.
TEST(WorktreeStatusCommand, OverlappingRequestsForOneWorktreeShareOneRun) {
  Worktrees f(1);
  test::write_file(f.wts[0] / "new.txt", "x");
  // a.txt is tracked, so this edit counts as modified, while new.txt counts as untracked; nothing
  // is staged. That gives the 1, 0 and 1 expected below.
  test::write_file(f.wts[0] / "a.txt", "changed\n");
  SlowStatusGit git("1");
  test::CommandHarness h;
  // The third spells the same folder another way.
  std::vector<std::future<app::Reply>> calls;
  calls.push_back(h.start("get_worktree_status_cmd", status_args(f.wts[0])));
  // Gives the first request time to start its run, so that the next two find it in flight and join
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  calls.push_back(h.start("get_worktree_status_cmd", status_args(f.wts[0])));
  calls.push_back(h.start("get_worktree_status_cmd", status_args(f.dir / "wts" / "." / "w0")));
  std::vector<std::string> answers;
  for (auto& c : calls) {
    app::Reply r = c.get();
    ASSERT_TRUE(r.ok) << r.json;
    answers.push_back(r.json);
  }
  EXPECT_EQ(git.starts(), 1);
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0], answers[2]);
  EXPECT_EQ(json::parse(answers[0]),
            json::parse(R"({"path":")" + fs::canonical(f.wts[0]).string() +
                        R"(","ahead":0,"behind":0,"dirty":{"modified":1,"staged":0,"untracked":1}})"));
  EXPECT_EQ(h.app().state<app::StatusCoordinator>()->in_flight(), 0u);

  // Nothing is kept: a later request computes again.
  EXPECT_TRUE(h.call("get_worktree_status_cmd", status_args(f.wts[0])).ok);
  EXPECT_EQ(git.starts(), 2);
}

TEST(WorktreeStatusCommand, RefusedRequestsStartNothing) {
  Worktrees f(1);
  test::TempDir elsewhere;
  const fs::path other = elsewhere / "other";
  fs::create_directories(other);
  test::git(other, {"init", "-q"});
  // Both repositories are registered, so the first refusal comes from the folder not belonging to
  // R, not from an unknown folder.
  test::write_state({test::repo_entry("R", f.repo), test::repo_entry("O", other)});
  SlowStatusGit git("0");
  test::CommandHarness h;

  auto foreign = h.error("get_worktree_status_cmd", status_args(other));
  EXPECT_EQ(foreign["code"], "not_a_worktree_of_repo");
  // The path is valid here, so only the repository name can cause the error.
  auto unknown = h.error("get_worktree_status_cmd", {{"repoName", "nope"}, {"worktreePath", f.repo.string()}});
  EXPECT_EQ(unknown, json::parse(R"({"cause":"repo no registrado o deshabilitado","code":"io",)"
                                 R"("context":"find enabled repo nope in state.yaml"})"));
  EXPECT_EQ(git.starts(), 0);
  EXPECT_EQ(h.app().state<app::StatusCoordinator>()->in_flight(), 0u);
}

// Counts its start, then holds the run open for a second before failing, which leaves time for
// followers to join. The sleep goes to the blocking pool so that it does not occupy a runtime
// thread.
app::rt::Task<app::StatusCoordinator::Result> slow_failure(app::App& a, std::atomic<int>& runs) {
  ++runs;
  co_await a.runtime().blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(1000)); });
  co_return errors::fail(errors::GitFailed{.command = "git status", .stderr_ = "fatal: broken"});
}

// The key is taken by value and lives in the coroutine frame. The other arguments are references,
// so the caller must keep them alive until out is set; the test does so by waiting on the promise.
app::rt::Task<void> ask(app::StatusCoordinator& c, app::StatusCoordinator::Key key, app::App& a,
                        std::atomic<int>& runs, std::promise<app::StatusCoordinator::Result>& out) {
  // Not a coroutine itself: it passes the references on to slow_failure, so the task does not
  // depend on the lambda's captures. The named local stays alive in this frame during the
  // co_await.
  std::function<app::rt::Task<app::StatusCoordinator::Result>()> compute = [&a, &runs] { return slow_failure(a, runs); };
  out.set_value(co_await c.coalesce(key, compute));
}

TEST(StatusCoordinator, LeaderErrorReachesEveryFollowerAndTheEntryGoes) {
  app::App a([](std::string_view, const std::string&) {}, 4, 4);
  app::StatusCoordinator c;
  std::atomic<int> runs{0};
  const app::StatusCoordinator::Key key{"/r", "/r/w"};
  std::promise<app::StatusCoordinator::Result> answers[3];
  for (auto& p : answers) {
    a.runtime().spawn(ask(c, key, a, runs, p));
    // The first call becomes the leader and runs for 1000 ms; the other two arrive about 50 and
    // 100 ms later, well inside that time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<app::StatusCoordinator::Result> got;
  for (auto& p : answers) got.push_back(p.get_future().get());
  EXPECT_EQ(runs.load(), 1);
  for (const auto& r : got) {
    ASSERT_FALSE(r.has_value());
    // Followers get the leader's own error, equal in content, and not a general message about a
    // failed leader.
    EXPECT_EQ(r.error(), got[0].error());
    EXPECT_TRUE(r.error().is<errors::GitFailed>());
  }
  EXPECT_EQ(c.in_flight(), 0u);

  // Once closed, the gate refuses the next leader and the entry still goes.
  c.gate().close();
  std::promise<app::StatusCoordinator::Result> refused;
  a.runtime().spawn(ask(c, key, a, runs, refused));
  auto r = refused.get_future().get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), errors::CoreError(errors::Internal{.context = "worktree status gate", .cause = "semaphore closed"}));
  // Still 1: the gate is asked before compute is called, so a refused leader never starts the
  // work.
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(c.in_flight(), 0u);
}

TEST(LightListingCommand, AnswersTheRecordFormAndLookupErrors) {
  Worktrees f(1);
  test::CommandHarness h;
  auto list = h.ok("list_worktrees_light_cmd", {{"repoName", "R"}});
  // Two entries for one linked worktree, because the main checkout is listed first.
  ASSERT_EQ(list.size(), 2u);
  std::vector<std::string> keys;
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"alias", "branch", "half_initialized", "is_main", "last_commit", "path",
                                            "repo_name", "repo_path", "upstream_full", "upstream_inferred",
                                            "upstream_short"}));
  app::Reply raw = h.call("list_worktrees_light_cmd", {{"repoName", "R"}});
  // rfind from position 0 is a prefix test. It uses the raw text, since parsing would hide the key
  // order.
  EXPECT_EQ(raw.json.rfind("[{\"repo_name\":\"R\",\"repo_path\":", 0), 0u) << raw.json;
  EXPECT_EQ(list[0]["is_main"], true);
  EXPECT_EQ(list[1]["alias"], "w0");
  EXPECT_EQ(list[1]["branch"], "b0");

  EXPECT_EQ(h.error("list_worktrees_light_cmd", {{"repoName", "nope"}})["code"], "io");
  // Read with call and searched as text, because only a part of the message is fixed here.
  app::Reply missing = h.call("list_worktrees_light_cmd", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("missing required key repoName"), std::string::npos) << missing.json;
}

// A listing reads no status; every status answer counts what is there when its read starts, also
// files created after the listing or after the previous read ended.
TEST(LightListingCommand, StartsNoStatusReadAndLaterFilesShowInTheNextAnswer) {
  Worktrees f(1);
  SlowStatusGit git("0");
  test::CommandHarness h;
  auto* coordinator = h.app().state<app::StatusCoordinator>().get();
  ASSERT_EQ(h.ok("list_worktrees_light_cmd", {{"repoName", "R"}}).size(), 2u);
  EXPECT_EQ(coordinator->in_flight(), 0u);
  EXPECT_EQ(git.starts(), 0);
  // The main checkout and the linked worktree go through the same steps. If the second request
  // reused the first answer, it would still report 1 untracked file and not 2.
  for (const fs::path& wt : {f.repo, f.wts[0]}) {
    test::write_file(wt / "new.txt", "x");
    EXPECT_EQ(h.ok("get_worktree_status_cmd", status_args(wt))["dirty"]["untracked"], 1) << wt;
    test::write_file(wt / "second.txt", "x");
    EXPECT_EQ(h.ok("get_worktree_status_cmd", status_args(wt))["dirty"]["untracked"], 2) << wt;
  }
  EXPECT_EQ(coordinator->in_flight(), 0u);
  EXPECT_EQ(coordinator->gate().available(), 4u);
}

TEST(PendingChangesCommand, EntriesInPathOrderWithSizes) {
  Worktrees f(1);
  const fs::path wt = f.wts[0];
  test::CommandHarness h;
  EXPECT_EQ(h.call("list_pending_changes_cmd", {{"worktreePath", wt.string()}}).json,
            R"({"entries":[],"truncated":false})");

  fs::create_directories(wt / "src");
  // Committed first so that the later rewrite shows as modified; without the commit the file would
  // be untracked.
  test::commit_file(wt, "src/a.txt", "a\n", "add a");
  test::write_file(wt / "src" / "a.txt", std::string(1234, 'x'));
  test::write_file(wt / "new.txt", "12345");
  fs::remove(wt / "a.txt");  // deleted: no size, not listed
  EXPECT_EQ(h.call("list_pending_changes_cmd", {{"worktreePath", wt.string()}}).json,
            R"({"entries":[{"relPath":"new.txt","status":"untracked","bytes":5},)"
            R"({"relPath":"src/a.txt","status":"modified","bytes":1234}],"truncated":false})");

  // A folder that does not exist is an error, unlike a worktree without changes, which answers an
  // empty list.
  auto bad = h.error("list_pending_changes_cmd", {{"worktreePath", (f.dir / "nowhere").string()}});
  EXPECT_EQ(bad["code"], "io");
  EXPECT_EQ(bad["context"], "abriendo worktree " + (f.dir / "nowhere").string());
}

}  // namespace
