/*
 * Runs the git helpers against a real git in temporary repositories and checks their answers as
 * well as how the kinds of failure are told apart. The tests start from a repository with one
 * commit on "main" and add branches, worktrees or a detached HEAD. Two of them change the
 * surroundings instead: one empties PATH, the other puts a logging script in front of git.
 */
#include "core/workflows/git_helpers.h"

#include <gtest/gtest.h>

#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace workflows;
using Kind = WorktreeRootCheck::Kind;

struct Repo {
  test::TempDir d;
  // Built from `d`, so `d` must stay declared before it.
  fs::path main = d / "main";
  Repo() {
    fs::create_directories(main);
    // The branch is named here so that the tests do not depend on the default branch configured on
    // the machine.
    test::git(main, {"init", "-q", "-b", "main"});
    test::commit_file(main, "a.txt", "a", "first");
    fs::create_directories(main / "sub");
  }
};

TEST(WorkflowGit, WorktreeRootCheck) {
  Repo r;
  EXPECT_EQ(*verify_worktree_root(r.main, "main"), (WorktreeRootCheck{Kind::Matches, {}}));
  EXPECT_EQ(*verify_worktree_root(r.main, "dev"), (WorktreeRootCheck{Kind::OtherBranch, "main"}));

  // git succeeds in a subfolder, so the refusal has to come from comparing the top it reports.
  auto sub = verify_worktree_root(r.main / "sub", "main");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->kind, Kind::Failed);
  EXPECT_EQ(sub->text, "el path no es la raiz de un worktree (toplevel: '" + fs::canonical(r.main).string() + "')");

  test::git(r.main, {"checkout", "-q", "--detach"});
  EXPECT_EQ(*verify_worktree_root(r.main, "main"), (WorktreeRootCheck{Kind::OtherBranch, "HEAD"}));

  // The parent of the repository belongs to none, so git itself refuses; the English text can be
  // expected because of the C locale.
  auto outside = verify_worktree_root(r.d.path(), "main");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->kind, Kind::Failed);
  EXPECT_NE(outside->text.find("not a git repository"), std::string::npos) << outside->text;
}

TEST(WorkflowGit, NoGitOnPathIsAnIoErrorNotAFailedCheck) {
  Repo r;
  test::TempDir empty;
  // Set only after the repository exists, since building it needs git too.
  test::ScopedEnv path("PATH", empty.path().c_str());
  auto check = verify_worktree_root(r.main, "main");
  ASSERT_FALSE(check);
  EXPECT_TRUE(check.error().is<errors::Io>());
  auto prune = git_worktree_prune(r.main);
  ASSERT_FALSE(prune);
  EXPECT_EQ(prune.error().get<errors::Io>()->context, "spawn git worktree prune");
  // A git that cannot start must give a warning, not the empty optional that means the branch is
  // gone.
  EXPECT_FALSE(remove::delete_branch(r.main, "x")->empty());
}

TEST(WorkflowGit, PorcelainSearchSkipsTheMainWorktree) {
  Repo r;
  test::git(r.main, {"branch", "feat"});
  // "main" is checked out only in the repository folder itself, which the search leaves out.
  EXPECT_EQ(git_worktree_list(r.main, "main"), std::nullopt);
  const fs::path wt = r.d / "wt";
  // -f is needed because git refuses to check out a branch that another worktree already has.
  test::git(r.main, {"worktree", "add", "-q", "-f", wt.string(), "main"});
  auto found = git_worktree_list(r.main, "main");
  ASSERT_TRUE(found);
  EXPECT_EQ(fs::canonical(*found), fs::canonical(wt));
  EXPECT_EQ(git_worktree_list(r.main, "feat"), std::nullopt);
  // A prefix of a branch name must not match.
  EXPECT_EQ(git_worktree_list(r.main, "mai"), std::nullopt);
  EXPECT_EQ(git_worktree_list(r.d / "none", "main"), std::nullopt);

  // Deleting the folder leaves git's record of the worktree behind; the prune is what drops it.
  fs::remove_all(wt);
  ASSERT_TRUE(git_worktree_prune(r.main));
  EXPECT_EQ(git_worktree_list(r.main, "main"), std::nullopt);
  auto bad = git_worktree_prune(r.d.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().get<errors::GitFailed>()->command, "worktree prune");
}

TEST(WorkflowGit, BranchDeletion) {
  Repo r;
  test::git(r.main, {"branch", "feat"});
  EXPECT_EQ(remove::delete_branch(r.main, "feat"), std::nullopt);
  EXPECT_EQ(remove::delete_branch(r.main, "feat"), std::nullopt);  // already gone: quiet
  auto current = remove::delete_branch(r.main, "main");              // checked out: git refuses
  ASSERT_TRUE(current);
  EXPECT_NE(current->find("main"), std::string::npos);
  // Each must come back with a warning. Passed on as it is, "-D" would be read as an option.
  for (std::string_view bad : {"-D", "a..b", "HEAD"}) EXPECT_TRUE(remove::delete_branch(r.main, bad)) << bad;
}

TEST(WorkflowGit, RunsInTheCLocale) {
  Repo r;
  test::git(r.main, {"branch", "feat"});
  test::TempDir bin;
  const fs::path log = bin / "log";
  // The surrounding locale is set to another one, so an "LC_ALL=C" in the log can only come from
  // the helpers.
  test::ScopedEnv lang("LC_ALL", "es_ES.UTF-8");
  // The script logs its locale and arguments, then becomes the real git, so that the helpers get
  // true answers and go on to their later calls.
  test::ScriptedGit stub(bin / "bin", "echo \"LC_ALL=$LC_ALL $*\" >> '" + log.string() + "'\nexec '" +
                                          test::real_git().string() + "' \"$@\"\n");
  (void)verify_worktree_root(r.main, "main");
  (void)git_worktree_prune(r.main);
  (void)git_worktree_list(r.main, "main");
  (void)remove::delete_branch(r.main, "feat");
  const std::string seen = test::read_file(log);
  // Makes sure that each kind of call was logged; without this, equal counts below could hide a
  // call that was not made.
  for (std::string_view sub : {"rev-parse", "symbolic-ref", "worktree prune", "worktree list", "branch -D"})
    EXPECT_NE(seen.find(sub), std::string::npos) << sub;
  std::size_t lines = 0, c_locale = 0;
  for (std::size_t at = 0; (at = seen.find('\n', at)) != std::string::npos; ++at) ++lines;
  // The trailing space keeps values such as "C.UTF-8" from counting. Each logged call is one line,
  // so equal counts mean that all of them ran in the C locale.
  for (std::size_t at = 0; (at = seen.find("LC_ALL=C ", at)) != std::string::npos; ++at) ++c_locale;
  EXPECT_EQ(lines, c_locale) << seen;
}

}  // namespace
