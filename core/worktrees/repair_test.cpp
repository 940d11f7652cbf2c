/*
 * Exercises repair_worktree, clear_stale_git_lock and git_process_running on repositories built by
 * the test fixtures. The repair tests break a linked worktree by hand the way an interrupted
 * creation leaves it, then read back the files and the git calls the stub recorded. The lock tests
 * backdate files instead of waiting and hand in their own process check, so their outcome does not
 * depend on what the machine runs. The last test asks the real check while a git child is kept
 * waiting.
 */
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/worktrees/repair.h"
#include "core/worktrees/test_scenario.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace worktrees {
namespace {

namespace fs = std::filesystem;

// Backdates the modification time from the file clock's own now, so a lock looks `seconds` old
// without the test sleeping.
void age(const fs::path& p, int seconds) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

// A linked worktree whose `git worktree add` was interrupted: git's lock still says it is being
// initialised and its index is missing; one tracked file is missing, another already holds edits.
struct HalfInitialised {
  // Must stay the first member: the initialisers of wt and admin read it, and members are built in
  // declaration order.
  test::RemoteRepos repos;
  fs::path wt = repos.root() / "half";
  fs::path admin = repos.clone() / ".git" / "worktrees" / "half";
  HalfInitialised() {
    // Committed before the worktree is added, so src/main.c is a tracked file there and the later
    // write to it counts as an edit.
    test::commit_file(repos.clone(), "src/main.c", "int x;\n", "source");
    test::git(repos.clone(), {"worktree", "add", "-q", wt.string()});
    fs::remove(admin / "index");
    fs::remove(wt / "README.md");
    test::write_file(wt / "src" / "main.c", "int x = 1;  // edited\n");
    test::write_file(admin / "locked", "initializing\n");
  }
  // Ages git's own lock together with index.lock; the constructor alone leaves `locked` freshly
  // written.
  void lock_left(int age_seconds) {
    test::write_file(admin / "index.lock", "");
    age(admin / "index.lock", age_seconds);
    age(admin / "locked", age_seconds);
  }
};

TEST(RepairWorktree, FinishesAnInterruptedCreationKeepingEdits) {
  for (bool with_lock : {true, false}) {
    SCOPED_TRACE(with_lock);
    HalfInitialised h;
    // 400 seconds is past kLockQuietSeconds (60) and short of kLockAbandonedSeconds (600); the
    // repair is expected to remove such a lock.
    if (with_lock) h.lock_left(400);
    // Made after the fixture, so the git commands that built it stay out of the recorded calls.
    test::GitStub stub;
    ASSERT_TRUE(repair_worktree(h.repos.clone(), h.wt));
    EXPECT_FALSE(fs::exists(h.admin / "index.lock"));
    EXPECT_FALSE(fs::exists(h.admin / "locked"));
    EXPECT_TRUE(fs::exists(h.admin / "index"));
    EXPECT_EQ(test::read_file(h.wt / "README.md"), "hello\n");
    EXPECT_EQ(test::read_file(h.wt / "src" / "main.c"), "int x = 1;  // edited\n");
    const auto calls = stub.calls();
    // The order matters: reset --mixed rebuilds the index without touching files, only then can
    // ls-files --deleted tell which tracked files are missing, and checkout-index writes just
    // those. The edited src/main.c exists, so it is not on that list.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "-C " + h.repos.clone().string() + " worktree unlock " + h.wt.string());
    EXPECT_EQ(calls[1], "-C " + h.wt.string() + " reset --mixed -q");
    EXPECT_EQ(calls[2], "-C " + h.wt.string() + " ls-files --deleted -z");
    EXPECT_EQ(calls[3], "-C " + h.wt.string() + " checkout-index -- README.md");
    // The blank first column means the index matches HEAD; the M in the second is the kept edit.
    // README.md is absent because it was restored unchanged.
    EXPECT_EQ(test::git(h.wt, {"status", "--porcelain"}), " M src/main.c\n");
  }
}

TEST(RepairWorktree, LeavesHealthyWorktreesAndLiveLocksAlone) {
  test::RemoteRepos repos;
  test::GitStub stub;
  // The main clone is not half-initialised, so the repair succeeds without a single git call.
  ASSERT_TRUE(repair_worktree(repos.clone(), repos.clone()));
  EXPECT_TRUE(stub.calls().empty());

  HalfInitialised h;
  // 30 seconds is under the 60 of kLockQuietSeconds: the repair stops with git_lock_busy and the
  // lock stays on disk.
  h.lock_left(30);
  auto r = repair_worktree(h.repos.clone(), h.wt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), errors::CoreError(errors::GitLockBusy{.lock_path = h.admin / "index.lock"}));
  EXPECT_TRUE(fs::exists(h.admin / "index.lock"));
}

// An unlock that fails because there was nothing to unlock must not stop the repair; another
// failure must. "Not Locked" in capitals checks that the match ignores letter case.
TEST(RepairWorktree, UnlockFailures) {
  struct Case {
    std::string err;
    bool ignored;
  };
  for (const Case& c : {Case{"fatal: '/x' is Not Locked\n", true}, Case{"fatal: '/x' is not a working tree\n", true},
                        Case{"  fatal: permission denied \n", false}}) {
    SCOPED_TRACE(c.err);
    HalfInitialised h;
    test::GitStub stub;
    stub.reply("worktree", 1, 128, c.err);
    auto r = repair_worktree(h.repos.clone(), h.wt);
    // One reset shows that the repair went on after the failed unlock, none that it stopped there.
    EXPECT_EQ(stub.calls_of("reset").size(), c.ignored ? 1u : 0u);
    if (c.ignored) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      // The blanks and the newline around the stub's message are expected to be trimmed from the
      // error.
      EXPECT_EQ(r.error(), errors::CoreError(errors::GitFailed{.command = "worktree unlock " + h.wt.string(),
                                                               .stderr_ = "fatal: permission denied"}));
    }
  }
}

TEST(ClearStaleGitLock, NameContainmentAndAge) {
  test::RemoteRepos repos;
  test::RemoteRepos elsewhere;
  test::git(repos.clone(), {"worktree", "add", "-q", (repos.root() / "linked").string()});
  const fs::path git_dir = repos.clone() / ".git";
  struct Case {
    const char* name;
    fs::path lock;
    int age;               // seconds; negative: the file is not made
    std::optional<bool> git_running;  // none: the process list must not be taken
    const char* want;      // "deleted", "busy" or the io cause
  };
  // The ages keep a little off the limits of 60 and 600 seconds, because time passes between
  // dating the file and checking it: 58 is still young a moment later, while 61 and 601 can only
  // move further past their limit.
  const Case cases[] = {
      {"another lock name", git_dir / "HEAD.lock", 700, std::nullopt, "only index.lock is supported"},
      {"letter case", git_dir / "INDEX.LOCK", 700, std::nullopt, "only index.lock is supported"},
      {"already gone", git_dir / "index.lock", -1, std::nullopt, "lock file no longer exists"},
      {"another repository", elsewhere.clone() / ".git" / "index.lock", 700, std::nullopt,
       "lock path escapes the repo .git directory"},
      {"outside through ..", git_dir / ".." / "index.lock", 700, std::nullopt,
       "lock path escapes the repo .git directory"},
      {"young, no git running", git_dir / "index.lock", 30, std::nullopt, "busy"},
      {"just under a minute", git_dir / "index.lock", 58, std::nullopt, "busy"},
      {"a minute, git running", git_dir / "index.lock", 61, true, "busy"},
      {"a minute, no git", git_dir / "index.lock", 61, false, "deleted"},
      {"just under ten minutes, git running", git_dir / "index.lock", 598, true, "busy"},
      {"ten minutes, git running", git_dir / "index.lock", 601, std::nullopt, "deleted"},
      {"a linked worktree's lock", git_dir / "worktrees" / "linked" / "index.lock", 700, std::nullopt, "deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.age >= 0) {
      test::write_file(c.lock, "");
      age(c.lock, c.age);
    }
    bool asked = false;
    // Records that it was called. Where no call is expected it answers true, so a wrong call on
    // the 601-second lock would also turn "deleted" into "busy".
    auto r = clear_stale_git_lock(repos.clone(), c.lock.string(), [&]() -> errors::Result<bool> {
      asked = true;
      return c.git_running.value_or(true);
    });
    // Checks both directions: the process list is taken for the ages between the two limits, and
    // not for refused paths, young locks or locks past ten minutes.
    EXPECT_EQ(asked, c.git_running.has_value());
    const std::string want = c.want;
    if (want == "deleted") {
      // The streamed text is evaluated only when the expectation fails, so error() is not read
      // from a successful result.
      EXPECT_TRUE(r) << errors::fmt_core_error(r.error());
      EXPECT_FALSE(fs::exists(c.lock));
    } else if (want == "busy") {
      EXPECT_EQ(r.error(), errors::CoreError(errors::GitLockBusy{.lock_path = c.lock}));
      EXPECT_TRUE(fs::exists(c.lock));
    } else {
      EXPECT_EQ(r.error(), errors::CoreError(errors::Io{.context = "clear_stale_git_lock", .cause = want}));
      // The "already gone" case never made a file, so there is none to look for.
      if (c.age >= 0) {
        EXPECT_TRUE(fs::exists(c.lock));
      }
    }
    std::error_code ec;
    // Several cases share one path, and a refused lock is still there; removing it gives the next
    // case a clean start.
    if (c.age >= 0) fs::remove(c.lock, ec);
  }
}

TEST(ClearStaleGitLock, SeesARunningGitProcess) {
  // Opened for writing, so the child's input stays open and hash-object keeps waiting until
  // pclose.
  FILE* waiting = ::popen("git hash-object --stdin", "w");
  ASSERT_NE(waiting, nullptr);
  // The shell may not have started git yet; hash-object waits on its input outside a repository too.
  errors::Result<bool> running = false;
  // Asks up to 500 times with 10 ms between, so at least 5 seconds before giving up; it stops
  // early on the first true or the first error.
  for (int i = 0; i < 500 && running && !*running; ++i) {
    running = git_process_running();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::pclose(waiting);
  // Asserted only after the pipe is closed, since a failing ASSERT leaves the test at once and
  // would skip the pclose.
  ASSERT_TRUE(running);
  EXPECT_TRUE(*running);
}

}  // namespace
}  // namespace worktrees
