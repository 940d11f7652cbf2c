/*
 * Runs the estimate on a repository with nine linked worktrees while a wrapper script fronts git,
 * then checks the byte total and the recorded overlap.
 */
#include "core/repo_clean/estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/state/storage.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;

// Ten worktrees are estimated four at a time: a git on PATH notes how many gits run beside it.
TEST(EstimateRepoClean, AtMostFourWorktreesAtOnce) {
  test::TempDir d;
  const fs::path repo = d / "R";
  fs::create_directories(repo);
  test::git(repo, {"init", "-q"});
  // Committed before the worktrees are added, so each checkout carries the ignore rule and each
  // new branch has a commit to start from.
  test::commit_file(repo, ".gitignore", "dist/\n", "init");
  test::write_file(repo / "dist/a", "1");
  for (int i = 0; i < 9; ++i) {
    const fs::path wt = d / ("wt" + std::to_string(i));
    test::git(repo, {"worktree", "add", "-q", "-b", "b" + std::to_string(i), wt.string()});
    test::write_file(wt / "dist/a", "12");
  }
  state::AppState s;
  state::RepoEntry e;
  e.name = "R";
  e.path = repo;
  s.repos = {e};
  ASSERT_TRUE(state::write_state_file(*state::state_path(), s));

  fs::create_directories(d / "running");
  // Each run drops a marker named by its process id, logs the marker count, and sleeps so that
  // parallel runs overlap. It calls the real git by full path and passes on its exit code.
  test::ScriptedGit git(d / "bin", "touch '" + (d / "running").string() + "'/$$\n"
                                   "ls '" + (d / "running").string() + "' | wc -l >> '" + (d / "overlap").string() + "'\n"
                                   "sleep 0.05\n'" + test::real_git().string() + "' \"$@\"\nrc=$?\n"
                                   "rm -f '" + (d / "running").string() + "'/$$\nexit $rc\n");
  auto got = repo_clean::estimate_repo_clean("R", repo);
  ASSERT_TRUE(got) << errors::debug_core_error(got.error());
  ASSERT_EQ(got->worktrees.size(), 10u);
  EXPECT_TRUE(got->worktrees[0].is_main);
  EXPECT_EQ(got->total_bytes, 1u + 9u * 2u);
  std::istringstream counts(test::read_file(d / "overlap"));
  int most = 0;
  for (int n; counts >> n;) most = std::max(most, n);
  EXPECT_LE(most, 4);
  // The lower bound makes a purely serial run fail.
  EXPECT_GE(most, 2);
}

}  // namespace
