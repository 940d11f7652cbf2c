/*
 * Runs estimate_repo_clean on real git repositories in temporary folders. Both tests start from
 * registered_repo, add linked worktrees with build output of known size, and check the byte
 * totals. One also measures how many git processes overlap, the other which half-created worktrees
 * are skipped and what is logged about them.
 */
#include "core/repos/clean/estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "core/state/storage.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;

// A repository "R", registered in the settings, whose main worktree holds one byte of build output.
fs::path registered_repo(const test::TempDir& d) {
  const fs::path repo = d / "R";
  fs::create_directories(repo);
  test::git(repo, {"init", "-q"});
  // The ignore file is committed, so worktrees added later from this commit also ignore dist/.
  test::commit_file(repo, ".gitignore", "dist/\n", "init");
  test::write_file(repo / "dist/a", "1");
  state::AppState s;
  state::RepoEntry e;
  e.name = "R";
  e.path = repo;
  s.repos = {e};
  // estimate_repo_clean reads its rules from the saved settings by repository name, so the entry
  // must be written before the call.
  EXPECT_TRUE(state::write_state_file(*state::state_path(), s));
  return repo;
}

// Ten worktrees are estimated four at a time: a git on PATH notes how many gits run beside it.
TEST(EstimateRepoClean, AtMostFourWorktreesAtOnce) {
  test::TempDir d;
  const fs::path repo = registered_repo(d);
  for (int i = 0; i < 9; ++i) {
    const fs::path wt = d / ("wt" + std::to_string(i));
    test::git(repo, {"worktree", "add", "-q", "-b", "b" + std::to_string(i), wt.string()});
    test::write_file(wt / "dist/a", "12");
  }

  fs::create_directories(d / "running");
  // Each call leaves a file named after its shell's process id, counts the files present, runs the
  // real git, then removes its file and passes on the exit code. The short sleep makes overlapping
  // calls likely to see each other. It is set up after the worktrees are added, so those git calls
  // are not counted.
  test::ScriptedGit git(d / "bin", "touch '" + (d / "running").string() + "'/$$\n"
                                   "ls '" + (d / "running").string() + "' | wc -l >> '" + (d / "overlap").string() + "'\n"
                                   "sleep 0.05\n'" + test::real_git().string() + "' \"$@\"\nrc=$?\n"
                                   "rm -f '" + (d / "running").string() + "'/$$\nexit $rc\n");
  auto got = repo_clean::estimate_repo_clean("R", repo);
  ASSERT_TRUE(got) << errors::debug_core_error(got.error());
  ASSERT_EQ(got->worktrees.size(), 10u);
  EXPECT_TRUE(got->worktrees[0].is_main);
  // One byte in the main worktree and two in each of the nine others: 19.
  EXPECT_EQ(got->total_bytes, 1u + 9u * 2u);
  std::istringstream counts(test::read_file(d / "overlap"));
  int most = 0;
  for (int n; counts >> n;) most = std::max(most, n);
  // The upper bound checks the limit on workers; the lower one shows that the work really runs in
  // parallel.
  EXPECT_LE(most, 4);
  EXPECT_GE(most, 2);
}

// A half-created worktree untouched for long is left out with its warning; one whose creation may
// still be under way is estimated like any other.
TEST(EstimateRepoClean, StaleHalfCreatedWorktreeIsLeftOut) {
  test::TempDir d;
  const fs::path repo = registered_repo(d);
  for (const char* name : {"wt-stale", "wt-fresh"}) {
    test::git(repo, {"worktree", "add", "-q", "-b", name, (d / name).string()});
    // While "git worktree add" is at work it keeps a "locked" file with this text, so both
    // worktrees look half created.
    test::write_file(repo / ".git/worktrees" / name / "locked", "initializing\n");
  }
  test::write_file(d / "wt-stale/dist/a", "22");
  test::write_file(d / "wt-fresh/dist/a", "333");
  // Only the age of the lock file tells the two apart: this one is set back an hour, the other
  // keeps its fresh time.
  fs::last_write_time(repo / ".git/worktrees/wt-stale/locked", fs::file_time_type::clock::now() - std::chrono::hours(1));
  test::LogCapture log;
  auto got = repo_clean::estimate_repo_clean("R", repo);
  ASSERT_TRUE(got) << errors::debug_core_error(got.error());
  ASSERT_EQ(got->worktrees.size(), 2u);
  EXPECT_TRUE(got->worktrees[0].is_main);
  EXPECT_EQ(got->worktrees[1].alias, "wt-fresh");
  EXPECT_FALSE(got->worktrees[1].failed);
  EXPECT_EQ(got->worktrees[1].bytes, 3u);
  // One byte from the main worktree plus three from wt-fresh; the two in wt-stale must not be
  // counted.
  EXPECT_EQ(got->total_bytes, 4u);
  const std::string text = log.text();
  EXPECT_NE(text.find("warning korvane_core::repo_clean: estimate_repo_clean: "), std::string::npos) << text;
  EXPECT_NE(text.find("wt-stale a medio crear, se saltea\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("wt-fresh"), std::string::npos) << text;
}

}  // namespace
