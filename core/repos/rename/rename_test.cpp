/*
 * Exercises a repository rename from plan to roll-back against real folders. The planning tests
 * build a git clone with linked worktrees through RenameFixture and compare the plan's fields or
 * the exact refusal. The round-trip tests pass the plan to move_forward, ask git whether the
 * worktrees still work, then give the same plan to roll_back, so the plan must stay unchanged in
 * between. The tests of single moves and link files use bare temporary folders, and FaultScope
 * injects errno values where a move has to fail.
 */
#include "core/repos/rename/rename.h"

#include <atomic>
#include <cerrno>

#include <gtest/gtest.h>

#include "core/repos/rename/rename_test_fixture.h"

namespace {

namespace fs = std::filesystem;
using repo_rename::plan_rename;
using test::RenameFixture;

// Clears the move fault when the test ends.
struct FaultScope {
  explicit FaultScope(std::function<int(const fs::path&, const fs::path&)> f) {
    repo_rename::set_move_fault_for_tests(std::move(f));
  }
  // Clearing matters because the hook outlives the test body: a fault left installed would hit
  // later moves and could call a lambda whose captured locals are gone.
  ~FaultScope() { repo_rename::set_move_fault_for_tests(nullptr); }
};

// Forward move as the rename task does it: clone, worktrees folder, link repair.
void move_forward(const repo_rename::RenamePlan& plan) {
  // One deadline covers both folder moves, so time lost retrying the clone is no longer available
  // to the worktrees folder.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  const auto retry = repo_rename::default_retry();
  // A failed ASSERT here leaves only this helper, not the calling test, which goes on with its own
  // checks.
  ASSERT_TRUE(repo_rename::rename_with_retries(plan.old_path, plan.new_path, plan.case_only, deadline, retry.backoff_ms));
  if (plan.old_worktrees_dir) {
    ASSERT_TRUE(repo_rename::rename_with_retries(*plan.old_worktrees_dir, *plan.new_worktrees_dir, plan.case_only,
                                                 deadline, retry.backoff_ms));
  }
  std::vector<repo_rename::WorktreePair> pairs;
  for (const auto& m : plan.moved) pairs.push_back({m.old_path, m.new_path});
  // These worktrees stay where they are, but their links name the clone's old path, so each is
  // paired with itself to be repaired too.
  for (const auto& o : plan.others) pairs.push_back({o, o});
  // Runs after the moves because it works on the new locations; a case-only plan selects the
  // direct rewrite instead of git's own repair.
  auto repaired = repo_rename::repair_worktree_links(plan.new_path, pairs, plan.case_only);
  ASSERT_TRUE(repaired) << errors::debug_core_error(repaired.error());
}

TEST(RenamePlan, MovesTheWorktreesFolderAndRepairsTheOthers) {
  RenameFixture f;
  auto plan = plan_rename(f.state, "app", "renamed");
  ASSERT_TRUE(plan) << errors::debug_core_error(plan.error());
  EXPECT_EQ(plan->new_path, f.root / "repos" / "renamed");
  EXPECT_EQ(plan->old_worktrees_dir, f.root / "worktrees" / "app");
  EXPECT_EQ(plan->new_worktrees_dir, f.root / "worktrees" / "renamed");
  ASSERT_EQ(plan->moved.size(), 2u);
  EXPECT_EQ(plan->moved[0].alias, "feat1");
  EXPECT_EQ(plan->moved[1].new_path, f.root / "worktrees" / "renamed" / "feat2");
  EXPECT_EQ(plan->others, std::vector<fs::path>{f.outside});
  EXPECT_FALSE(plan->case_only);
}

// Each case breaks one rule. "App" is not found although "app" is registered, so the lookup
// respects case, while "OTHER" clashes with "Other", so the check for taken names ignores it.
// "taken" and "busy" are unregistered folders that block the target clone path and the target
// worktrees path.
TEST(RenamePlan, Refusals) {
  RenameFixture f;
  state::RepoEntry other;
  other.name = "Other";
  other.path = f.root / "repos" / "Other";
  f.state.repos.push_back(other);
  state::RepoEntry own;
  own.name = "korvane-manager";
  own.path = f.root / "repos" / "korvane-manager";
  f.state.repos.push_back(own);
  fs::create_directories(f.root / "repos" / "taken");
  fs::create_directories(f.root / "worktrees" / "busy");

  struct Case {
    std::string repo, new_name;
    errors::CoreError expected;
  };
  const std::vector<Case> cases = {
      {"app", "bad:name", errors::InvalidFolderName{.name = "bad:name", .cause = "caracter invalido ':'"}},
      {"App", "x", errors::RepoNotFound{.path = "App", .cause = "repo no registrado en state.yaml"}},
      {"korvane-manager", "x",
       errors::RepoRenameNotAllowed{.repo = "korvane-manager", .cause = "el repositorio de la propia app no se renombra"}},
      {"app", "app", errors::RepoRenameNotAllowed{.repo = "app", .cause = "el nombre nuevo es igual al actual"}},
      {"app", "OTHER", errors::RepoNameTaken{.name = "OTHER", .existing_path = other.path}},
      {"app", "taken", errors::DestExists{.path = f.root / "repos" / "taken"}},
      {"app", "busy", errors::DestExists{.path = f.root / "worktrees" / "busy"}},
      {"Other", "x", errors::RepoRenameNotAllowed{
                         .repo = "Other", .cause = "la carpeta no es un clon principal (.git no es un directorio)"}},
  };
  for (const auto& c : cases) {
    auto plan = plan_rename(f.state, c.repo, c.new_name);
    ASSERT_FALSE(plan) << c.repo << " -> " << c.new_name;
    EXPECT_EQ(plan.error(), c.expected) << c.repo << " -> " << c.new_name;
  }

  // Done after the loop, since the cases above look the repository up as "app". The path still
  // ends in "app", so "APP" is found and then refused.
  f.state.repos[0].name = "APP";  // registered name differs from the folder in case only
  EXPECT_EQ(plan_rename(f.state, "APP", "x").error(),
            errors::CoreError(errors::RepoRenameNotAllowed{
                .repo = "APP", .cause = "el nombre registrado no coincide con la carpeta del clon"}));
}

TEST(RenamePlan, WorktreeNestedTwoLevelsRefusesTheWholeRename) {
  RenameFixture f;
  // Sits two levels below worktrees/app, unlike feat1 and feat2; this one worktree is enough to
  // refuse the plan.
  const fs::path nested = f.root / "worktrees" / "app" / "group" / "deep";
  test::git(f.clone, {"worktree", "add", "-q", "-b", "deep", nested.native()});
  auto plan = plan_rename(f.state, "app", "renamed");
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), errors::CoreError(errors::RepoRenameNotAllowed{
                              .repo = "app", .cause = "el worktree " + nested.native() +
                                                          " esta anidado a mas de un nivel bajo la carpeta de worktrees"}));
}

TEST(RenamePlan, DeletedWorktreeIsLeftOutAndNoWorktreesFolderMakesEveryWorktreeAnOther) {
  RenameFixture f;
  fs::remove_all(f.wt2);
  // A plain move that git is not told about: its record of feat1 still names the old place.
  fs::rename(f.root / "worktrees" / "app", f.root / "moved-away");
  auto plan = plan_rename(f.state, "app", "renamed");
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->old_worktrees_dir);
  EXPECT_TRUE(plan->moved.empty());
  EXPECT_EQ(plan->others.size(), 1u);  // feat1 moved away is gone for git too; only the outside one is left
}

TEST(RenameMove, EveryWorktreeWorksAfterTheRenameAndAfterTheRollBack) {
  RenameFixture f;
  auto plan = plan_rename(f.state, "app", "renamed");
  ASSERT_TRUE(plan);
  move_forward(*plan);
  EXPECT_FALSE(fs::exists(f.clone));
  // Runs git status in the clone, both moved worktrees and the outside one; comparing with an
  // empty list prints the failing folders and git's message.
  EXPECT_EQ(RenameFixture::broken(f.worktrees_under("renamed")), std::vector<std::string>{});
  // Checks the opposite direction: the clone's own records must name the worktree's new path,
  // which a status run inside the worktree would not show.
  EXPECT_NE(test::git(plan->new_path, {"worktree", "list"}).find("worktrees/renamed/feat1"), std::string::npos);

  auto warnings = repo_rename::roll_back(*plan, repo_rename::default_retry());
  ASSERT_TRUE(warnings);
  EXPECT_TRUE(warnings->empty());
  EXPECT_EQ(RenameFixture::broken(f.worktrees_under("app")), std::vector<std::string>{});
  // A second roll-back finds nothing under the new names.
  EXPECT_TRUE(repo_rename::roll_back(*plan, repo_rename::default_retry()));
  EXPECT_TRUE(fs::is_directory(f.clone));
}

TEST(RenameMove, CaseOnlyRenameRewritesTheLinksItself) {
  RenameFixture f("repo");
  auto plan = plan_rename(f.state, "repo", "Repo");
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->case_only);
  move_forward(*plan);
  EXPECT_EQ(RenameFixture::broken(f.worktrees_under("Repo")), std::vector<std::string>{});
  const std::string link = test::read_file(f.root / "worktrees" / "Repo" / "feat1" / ".git");
  // The link file must match to the byte, including the new case in the clone's path and the final
  // newline.
  EXPECT_EQ(link, "gitdir: " + (f.root / "repos" / "Repo" / ".git" / "worktrees" / "feat1").native() + "\n");
  EXPECT_TRUE(repo_rename::exists_with_exact_name(f.root / "repos" / "Repo"));
  // A plain existence check would find "repo" through "Repo" on a case-insensitive file system,
  // hence the exact-name comparison.
  EXPECT_FALSE(repo_rename::exists_with_exact_name(f.root / "repos" / "repo"));

  ASSERT_TRUE(repo_rename::roll_back(*plan, repo_rename::default_retry()));
  EXPECT_EQ(RenameFixture::broken(f.worktrees_under("repo")), std::vector<std::string>{});
}

TEST(RenameMove, RetriesWhileBusyAndGivesUpAtTheDeadline) {
  test::TempDir d;
  fs::create_directories(d / "a");
  std::atomic<int> refusals{2};
  {
    // With refusals at 2, the first two calls see 2 and 1 and answer EBUSY; the third sees 0 and
    // lets the move through.
    FaultScope fault([&](const fs::path&, const fs::path&) { return refusals-- > 0 ? EBUSY : 0; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    EXPECT_TRUE(repo_rename::rename_with_retries(d / "a", d / "b", false, deadline, {1, 2}));
  }
  EXPECT_TRUE(fs::is_directory(d / "b"));

  // This fault never lifts, so the short 30 ms deadline is what ends the attempts.
  FaultScope fault([](const fs::path&, const fs::path&) { return EACCES; });
  auto blocked = repo_rename::rename_with_retries(d / "b", d / "c", false,
                                                  std::chrono::steady_clock::now() + std::chrono::milliseconds(30), {5});
  ASSERT_FALSE(blocked);
  // The error names the folder that could not be moved, not its destination.
  EXPECT_EQ(blocked.error().get<errors::RepoRenameBlocked>()->path, d / "b");
}

TEST(RenameMove, NeverMovesOntoAnExistingFolder) {
  test::TempDir d;
  fs::create_directories(d / "a");
  fs::create_directories(d / "b");  // empty: a plain rename(2) would replace it
  // The deadline is already due and there are no pauses, so the refusal comes without waiting.
  auto r = repo_rename::rename_with_retries(d / "a", d / "b", false, std::chrono::steady_clock::now(), {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<errors::RepoRenameBlocked>());
  EXPECT_TRUE(fs::is_directory(d / "a"));
}

TEST(RenameMove, CaseOnlyFolderLeftUnderTheTemporaryNameIsNamedAndRestored) {
  test::TempDir d;
  fs::create_directories(d / "repo");
  // The temporary name derives from the target, not the source: "Repo" in process 4321 gives
  // "Repo.km-rename-4321".
  const fs::path tmp = repo_rename::case_rename_temp(d / "Repo");
  EXPECT_EQ(tmp.filename().native(), "Repo.km-rename-" + std::to_string(::getpid()));
  {
    // The direct move reports the target as existing; from the temporary name nothing moves.
    FaultScope fault([&](const fs::path& from, const fs::path& to) {
      // EEXIST imitates a file system that takes both spellings for one folder, which forces the
      // detour. The step from "repo" to the temporary name matches neither condition and succeeds;
      // then EIO blocks both going on and going back, stranding the folder.
      if (from == d / "repo" && to == d / "Repo") return EEXIST;
      return from == tmp ? EIO : 0;
    });
    auto r = repo_rename::rename_with_retries(d / "repo", d / "Repo", true, std::chrono::steady_clock::now(), {});
    ASSERT_FALSE(r);
    // The cause must contain the temporary path, as that is where the folder now is.
    EXPECT_NE(r.error().get<errors::RepoRenameBlocked>()->cause.find(tmp.native()), std::string::npos);
    EXPECT_TRUE(fs::is_directory(tmp));
  }
  // Built by hand with just the clone's names and paths. The fault scope has ended, so roll_back
  // can move the folder out of the temporary name.
  repo_rename::RenamePlan plan{.old_name = "repo", .new_name = "Repo", .old_path = d / "repo", .new_path = d / "Repo",
                               .case_only = true};
  ASSERT_TRUE(repo_rename::roll_back(plan, repo_rename::default_retry()));
  EXPECT_TRUE(fs::is_directory(d / "repo"));
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(RenameLinks, RewriteRefusals) {
  test::TempDir d;
  fs::create_directories(d / "repo" / ".git" / "worktrees");
  fs::create_directories(d / "wt");
  struct Case {
    std::string link, cause;
  };
  // The prefix is matched with its case, so "GITDIR:" is refused. The id is the link's last
  // component: "/" has none, and "gone" is looked up under this repository's .git/worktrees, not
  // under /x.
  const std::vector<Case> cases = {
      {"GITDIR: /x/.git/worktrees/wt\n", "no empieza con 'gitdir:'"},
      {"gitdir: /\n", "gitdir sin id: /"},
      {"gitdir: /x/.git/worktrees/gone\n", "no existe " + (d / "repo" / ".git" / "worktrees" / "gone").native()},
  };
  for (const auto& c : cases) {
    test::write_file(d / "wt" / ".git", c.link);
    auto r = repo_rename::repair_worktree_links(d / "repo", {{d / "wt", d / "wt"}}, true);
    ASSERT_FALSE(r) << c.link;
    EXPECT_EQ(r.error().get<errors::Io>()->cause, c.cause);
  }
}

TEST(RenameLinks, GitPathText) {
  // The four characters "//?/" are dropped and the backslashes become '/'; the second path needs
  // neither change and comes back as it was.
  EXPECT_EQ(repo_rename::git_path_text("//?/C:\\work\\repo"), "C:/work/repo");
  EXPECT_EQ(repo_rename::git_path_text("/work/repo"), "/work/repo");
}

}  // namespace
