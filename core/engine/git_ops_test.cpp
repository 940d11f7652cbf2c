/*
 * Runs the queries against real repositories built by the fixtures: a clone with its remote, a
 * second clone to push from, and linked worktrees. State is made with the git command and then
 * read through the functions under test. For the recorded base the comparison goes the other way
 * too, with git reading what libgit2 wrote. Steps within a test build on each other, so their
 * order matters.
 */
#include "core/engine/git_ops.h"

#include <gtest/gtest.h>

#include "core/engine/repo.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace engine::git_ops {
namespace {

namespace fs = std::filesystem;

// The two remote commits are fetched but not merged, so main has one commit of its own and lacks
// two: ahead 1, behind 2.
TEST(GitOps, AheadBehindAgainstUpstream) {
  test::RemoteRepos repos;
  const fs::path other = repos.second_clone();
  test::commit_file(other, "b.txt", "b\n", "remote 1");
  test::commit_file(other, "c.txt", "c\n", "remote 2");
  test::git(other, {"push", "-q", "origin", "main"});
  test::commit_file(repos.clone(), "a.txt", "a\n", "local");
  test::git(repos.clone(), {"fetch", "-q"});
  auto counts = ahead_behind(repos.clone(), "main", "origin/main");
  ASSERT_TRUE(counts) << errors::fmt_core_error(counts.error());
  EXPECT_EQ(*counts, (AheadBehind{1, 2}));

  auto missing = ahead_behind(repos.clone(), "main", "origin/nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get<errors::GitFailed>()->command, "rev-list main...origin/nope");
  // A name that looks like an option is read as a revision.
  auto option = ahead_behind(repos.clone(), "--all", "origin/main");
  ASSERT_FALSE(option);
  EXPECT_EQ(option.error().get<errors::GitFailed>()->command, "rev-list --all...origin/main");
}

TEST(GitOps, LeftRightWordsThatDoNotReadCountZero) {
  struct Case {
    const char* text;
    AheadBehind counts;
  };
  // The largest count that reads is 4294967295, so 4294967296 and 99999999999 both turn into 0
  // while the word beside them keeps its value. "-1" does the same for its sign, and "7" shows a
  // missing second word.
  const Case cases[] = {{"2\t5", {2, 5}},          {"3\t0\n", {3, 0}}, {"+3 4", {3, 4}},
                        {"+4 5 extra", {4, 5}},    {"x 4", {0, 4}},    {"7", {7, 0}},
                        {"", {0, 0}},              {"-1 2", {0, 2}},   {"1 99999999999", {1, 0}},
                        {"4294967296 0", {0, 0}}};
  for (const Case& c : cases) EXPECT_EQ(parse_left_right(c.text), c.counts) << c.text;
}

// Both branches change README.md in different ways, so the rebase has to stop on a conflict and
// leave its folder behind until the abort.
TEST(GitOps, OperationInProgressSeesAStoppedRebase) {
  test::RemoteRepos repos;
  const fs::path w = repos.clone();
  EXPECT_FALSE(*operation_in_progress(w));
  test::git(w, {"checkout", "-q", "-b", "topic"});
  test::commit_file(w, "README.md", "topic\n", "topic");
  test::git(w, {"checkout", "-q", "main"});
  test::commit_file(w, "README.md", "main\n", "main");
  test::run({"git", "-C", w.string(), "rebase", "topic"});
  auto busy = operation_in_progress(w);
  ASSERT_TRUE(busy);
  EXPECT_TRUE(*busy);
  test::git(w, {"rebase", "--abort"});
  EXPECT_FALSE(*operation_in_progress(w));
  // A head file counts only when it names a commit.
  test::write_file(w / ".git" / "CHERRY_PICK_HEAD", "not a commit\n");
  EXPECT_FALSE(*operation_in_progress(w));
  test::write_file(w / ".git" / "CHERRY_PICK_HEAD", test::head_of(w) + "\n");
  EXPECT_TRUE(*operation_in_progress(w));
  // The marker has to go, or the later check that the main worktree is idle would fail.
  fs::remove(w / ".git" / "CHERRY_PICK_HEAD");

  // A linked worktree keeps its markers in its own git folder: a merge stopped there is its own.
  const fs::path linked = repos.root() / "linked";
  test::git(w, {"worktree", "add", "-q", "-b", "other", linked.string(), "topic"});
  EXPECT_FALSE(*operation_in_progress(linked));
  test::run({"git", "-C", linked.string(), "merge", "-q", "--no-edit", "main"});
  EXPECT_TRUE(*operation_in_progress(linked));
  EXPECT_FALSE(*operation_in_progress(w));
  // A subfolder is not a repository root, so the in-process open does not take it and the paths
  // come from git instead.
  fs::create_directories(linked / "sub");
  EXPECT_TRUE(*operation_in_progress(linked / "sub"));
}

TEST(GitOps, BranchExistenceAndRemotePrefix) {
  test::RemoteRepos repos;
  EXPECT_TRUE(*branch_exists(repos.clone(), "main"));
  EXPECT_TRUE(*branch_exists(repos.clone(), "origin/main"));
  EXPECT_FALSE(*branch_exists(repos.clone(), "nope"));
  // The fixture's root only holds the repositories and is none itself, so opening it must fail
  // rather than answer false.
  auto not_repo = branch_exists(repos.root(), "main");
  ASSERT_FALSE(not_repo);
  EXPECT_TRUE(not_repo.error().is<errors::RepoNotFound>());

  EXPECT_EQ(strip_remote_prefix("origin/main", "origin"), "main");
  EXPECT_EQ(strip_remote_prefix("main", "origin"), "main");
  // The prefix must be followed by a slash: "originx/main" and a bare "origin" stay whole, and
  // only the first of two prefixes is removed.
  EXPECT_EQ(strip_remote_prefix("originx/main", "origin"), "originx/main");
  EXPECT_EQ(strip_remote_prefix("origin", "origin"), "origin");
  EXPECT_EQ(strip_remote_prefix("origin/origin/x", "origin"), "origin/x");
}

TEST(BranchBase, RecordAndRead) {
  test::RemoteRepos repos;
  const fs::path repo = repos.clone();
  // Checks feat/a out in a linked worktree, which the last part of the test records from and reads
  // through.
  test::git(repo, {"worktree", "add", "-q", "-b", "feat/a", (repos.root() / "wt").string()});
  struct Case {
    std::string branch, base;
    std::optional<std::string> stored;
  };
  // The branch names cover a slash and a dot inside the key. "Origin/main" stays whole because the
  // prefix is compared by exact bytes, and "origin/" is stored empty, so it reads back as none.
  const Case cases[] = {
      {"feat/a", "origin/main", "main"},  {"b", "upstream/dev", "upstream/dev"}, {"c", "Origin/main", "Origin/main"},
      {"d", "origin/origin/x", "origin/x"}, {"e", "origin/", std::nullopt},     {"f.g", "main", "main"},
  };
  // The file must read as `git config` would have left it: the same edits on a copy, by git (an
  // empty value is written as "" by libgit2, which git reads alike).
  test::git(repo, {"config", "branch.b.remote", "origin"});
  const fs::path by_git = repos.root() / "config-by-git";
  fs::copy_file(repo / ".git" / "config", by_git);
  for (const auto& c : cases) {
    ASSERT_TRUE(record_branch_base(repo, c.branch, c.base)) << c.branch;
    EXPECT_EQ(*read_branch_base(repo, c.branch), c.stored) << c.branch;
    test::git(repos.root(), {"config", "--file", by_git.string(), branch_base_key(c.branch), c.stored.value_or("")});
  }
  // Comparing the parsed listings rather than the bytes leaves out differences in quoting and
  // layout, but still catches a wrong key, value or order.
  auto listed = [&](const fs::path& file) { return test::git(repos.root(), {"config", "--file", file.string(), "--list"}); };
  EXPECT_EQ(listed(repo / ".git" / "config"), listed(by_git));
  EXPECT_EQ(test::git(repo, {"config", "branch.feat/a.korvane-base"}), "main\n");
  // From a linked worktree with its own configuration the entry still goes to the shared one.
  test::git(repo, {"config", "extensions.worktreeConfig", "true"});
  ASSERT_TRUE(record_branch_base(repos.root() / "wt", "feat/a", "dev"));
  EXPECT_EQ(test::git(repo, {"config", "--local", "branch.feat/a.korvane-base"}), "dev\n");
  EXPECT_EQ(*read_branch_base(repo, "feat/a"), std::optional<std::string>("dev"));
  // The linked worktree reads the same entry.
  EXPECT_EQ(*read_branch_base(repos.root() / "wt", "feat/a"), std::optional<std::string>("dev"));
  EXPECT_EQ(*read_branch_base(repo, "never"), std::nullopt);
  // A value of blanks only counts as no recorded base.
  test::git(repo, {"config", "branch.h.korvane-base", "   "});
  EXPECT_EQ(*read_branch_base(repo, "h"), std::nullopt);

  auto not_repo = read_branch_base(repos.root(), "main");
  ASSERT_FALSE(not_repo);
  auto* e = not_repo.error().get<errors::RepoNotFound>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->path, repos.root());
  EXPECT_FALSE(e->cause.empty());

  // The leading dash is refused by the name check, before the repository is opened.
  auto refused = record_branch_base(repo, "-x", "main");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<errors::CheckFailed>());
  // Both names pass their checks here, so the error comes from opening the folder.
  auto failed = record_branch_base(repos.root(), "x", "main");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<errors::RepoNotFound>());
}

}  // namespace
}  // namespace engine::git_ops
