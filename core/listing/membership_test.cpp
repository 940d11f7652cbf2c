#include "core/listing/membership.h"

#include <gtest/gtest.h>

#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

TEST(WorktreeMembership, AcceptsTheTopOfAWorktreeOfTheRepository) {
  test::TempDir dir;
  test::RemoteRepos repo(dir.path());
  const fs::path wt = dir / "wt";
  test::git(repo.clone(), {"worktree", "add", "-q", "-b", "feature", wt.string()});
  fs::create_symlink(wt, dir / "link-to-wt");

  struct Case {
    fs::path repo, worktree, canonical;
  };
  const std::vector<Case> accepted = {
      {repo.clone(), repo.clone(), repo.clone()},              // the main clone as both
      {repo.clone(), wt.string() + "/", wt},               // trailing separator
      {repo.clone(), dir / "x" / ".." / "wt", wt},         // another spelling
      {repo.clone(), dir / "link-to-wt", wt},              // through a link
      {wt, repo.clone(), repo.clone()},                      // the linked worktree names the repository
  };
  for (const auto& c : accepted) {
    fs::create_directories(dir / "x");
    auto r = listing::ensure_worktree_of_repo(c.repo, c.worktree);
    ASSERT_TRUE(r) << c.worktree;
    EXPECT_EQ(*r, c.canonical);
  }
}

TEST(WorktreeMembership, RefusesEverythingElseWithTheGivenPaths) {
  test::TempDir dir;
  test::RemoteRepos repo(dir.path());
  test::RemoteRepos other(dir / "other");
  fs::create_directories(repo.clone() / "sub");
  const std::vector<fs::path> refused = {
      repo.clone() / "sub",   // a folder inside the worktree
      other.clone(),          // a worktree of another repository
      dir / "missing",      // does not exist
      repo.origin(),          // a bare repository
      dir.path(),           // not a repository at all
  };
  for (const auto& p : refused) {
    auto r = listing::ensure_worktree_of_repo(repo.clone(), p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), errors::CoreError(errors::NotAWorktreeOfRepo{.repo = repo.clone(), .path = p}));
  }
  auto r = listing::ensure_worktree_of_repo(dir / "missing-repo", repo.clone());
  EXPECT_FALSE(r);
}
