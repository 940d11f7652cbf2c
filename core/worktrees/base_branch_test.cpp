/*
 * Runs the branch resolution against real git repositories and compares the resulting argument
 * lists and errors in full. The shared fixture builds a clone whose branches are even with, behind
 * or diverged from origin, using a second clone to push the remote side. Each test builds a plan
 * for that clone and resolves it without creating a worktree. The exception is the test on a
 * repository without commits, which also hands its arguments to git. The last test needs no
 * repository and checks the hint texts.
 */
#include "core/worktrees/base_branch.h"

#include <gtest/gtest.h>

#include "core/engine/git_exec.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace worktrees {
namespace {

namespace fs = std::filesystem;
using engine::BranchAction;
using engine::DivergenceResolution;
namespace git_exec = engine::git_exec;
using Args = std::vector<std::string>;

// origin: main, feature (1 commit past the clone's local feature), behind (3 past the clone's
// local behind), diverged base dev (local dev 1 ahead, 1 behind).
class Resolve : public ::testing::Test {
 protected:
  // The order matters: local branches are created while origin still has the same commits, then
  // origin moves, then the clone fetches and adds its own commits. That leaves feature at ahead 2
  // and behind 1, behind at 0 and 3, and dev at 1 and 1.
  void SetUp() override {
    const fs::path other = repos.second_clone();
    for (const char* b : {"feature", "behind", "dev", "remote-only"}) {
      test::git(other, {"branch", b});
      test::git(other, {"push", "-q", "origin", b});
    }
    test::git(repo(), {"fetch", "-q"});
    // "remote-only" is left out on purpose of the local copies, so it exists in the clone just as
    // origin/remote-only.
    for (const char* b : {"feature", "behind", "dev"}) test::git(repo(), {"branch", "-q", b, std::string("origin/") + b});
    test::git(other, {"checkout", "-q", "feature"});
    test::commit_file(other, "f1.txt", "1\n", "remote feature");
    test::git(other, {"checkout", "-q", "behind"});
    for (int i = 0; i < 3; ++i) test::commit_file(other, "b" + std::to_string(i), "b\n", "remote behind");
    test::git(other, {"checkout", "-q", "dev"});
    test::commit_file(other, "d.txt", "remote\n", "remote dev");
    test::git(other, {"push", "-q", "origin", "feature", "behind", "dev"});
    // Updates the origin/ refs without moving the local branches, which is what makes them fall
    // behind.
    test::git(repo(), {"fetch", "-q"});
    test::git(repo(), {"checkout", "-q", "feature"});
    test::commit_file(repo(), "l1.txt", "1\n", "local 1");
    test::commit_file(repo(), "l2.txt", "2\n", "local 2");
    test::git(repo(), {"checkout", "-q", "dev"});
    test::commit_file(repo(), "d.txt", "local\n", "local dev");
    // Goes back to main, which has no local commits of its own and serves as the even case.
    test::git(repo(), {"checkout", "-q", "main"});
  }
  const fs::path& repo() const { return repos.clone(); }
  // The folder is not created: resolving puts the path in the arguments without looking at it.
  fs::path dest() const { return repos.root() / "wt" / "x"; }
  // fetch_first stays false because SetUp has already fetched. Without a resolution, a diverged
  // branch is expected to be refused.
  ApplyPlan plan(BranchAction action, std::optional<DivergenceResolution> resolution = std::nullopt) const {
    return ApplyPlan{.repo_path = repo(),
                     .repo_name = "clone",
                     .branch_action = std::move(action),
                     .fetch_first = false,
                     .worktree_root = repos.root() / "wt",
                     .worktree_alias = "x",
                     .work_root = repos.root(),
                     .divergence_resolution = resolution};
  }
  // GoogleTest builds a new fixture object for each test, so branches added in one test do not
  // reach another.
  test::RemoteRepos repos;
};

TEST_F(Resolve, ArgumentListOfEachPlan) {
  const std::string d = dest().string();
  using R = DivergenceResolution;
  // An empty `args` marks the local-only base case, whose expected list is filled in inside the
  // loop.
  struct Case {
    const char* what;
    ApplyPlan plan;
    Args args;
  };
  // Names come out relative to origin for an existing branch, and the start point depends on the
  // comparison. "main" is even, so checking it out is the plain form, yet a new branch from it
  // starts at origin/main. "origin/dev" needs no resolution although local dev has diverged, while
  // plain "dev" needs one. --end-of-options stands before the path so that what follows is not
  // read as an option.
  const Case cases[] = {
      {"remote only, typed with origin/", plan(BranchAction::use_existing("origin/remote-only")),
       {"worktree", "add", "--end-of-options", d, "remote-only"}},
      {"diverged, reset", plan(BranchAction::use_existing("feature"), R::ResetToRemote),
       {"worktree", "add", "-B", "feature", "--end-of-options", d, "origin/feature"}},
      {"diverged, keep", plan(BranchAction::use_existing("feature"), R::KeepLocal),
       {"worktree", "add", "--end-of-options", d, "feature"}},
      {"only behind", plan(BranchAction::use_existing("behind")),
       {"worktree", "add", "-B", "behind", "--end-of-options", d, "origin/behind"}},
      {"even", plan(BranchAction::use_existing("main")), {"worktree", "add", "--end-of-options", d, "main"}},
      {"new from main", plan(BranchAction::create_new("x", "main")),
       {"worktree", "add", "-b", "x", "--no-track", "--end-of-options", d, "origin/main"}},
      {"new from origin/dev", plan(BranchAction::create_new("x", "origin/dev")),
       {"worktree", "add", "-b", "x", "--no-track", "--end-of-options", d, "origin/dev"}},
      {"new from diverged dev, reset", plan(BranchAction::create_new("x", "dev"), R::ResetToRemote),
       {"worktree", "add", "-b", "x", "--no-track", "--end-of-options", d, "origin/dev"}},
      {"new from diverged dev, keep", plan(BranchAction::create_new("x", "dev"), R::KeepLocal),
       {"worktree", "add", "-b", "x", "--no-track", "--end-of-options", d, "dev"}},
      {"new from a local-only base", plan(BranchAction::create_new("x", "feature-local")), {}},
  };
  // Plans hold just names, so a branch created after them is still found when the plan is
  // resolved.
  test::git(repo(), {"branch", "feature-local"});
  for (const auto& c : cases) {
    auto args = resolve_base_branch(c.plan, dest());
    ASSERT_TRUE(args) << c.what << ": " << errors::fmt_core_error(args.error());
    Args expected = c.args.empty() ? Args{"worktree", "add", "-b", "x", "--no-track", "--end-of-options", d, "feature-local"}
                                   : c.args;
    EXPECT_EQ(*args, expected) << c.what;
    // The described command must be the same list joined by single spaces, which ties the text
    // shown to the arguments run.
    EXPECT_EQ(describe_worktree_add(c.plan, dest()), "git " + [&] {
      std::string s;
      for (std::size_t i = 0; i < expected.size(); ++i) s += (i ? " " : "") + expected[i];
      return s;
    }()) << c.what;
  }
}

TEST_F(Resolve, RefusalsBeforeAnythingIsCreated) {
  auto cmp = compare_with_remote(repo(), "feature");
  ASSERT_TRUE(cmp);
  // Two local commits (l1.txt, l2.txt) against one remote commit (f1.txt).
  EXPECT_EQ(*cmp, (BranchComparison{.ahead = 2, .behind = 1, .local_exists = true, .remote_exists = true}));

  auto diverged = resolve_base_branch(plan(BranchAction::use_existing("feature")), dest());
  ASSERT_FALSE(diverged);
  EXPECT_EQ(diverged.error(), errors::CoreError(errors::BranchDiverged{.branch = "feature", .ahead = 2, .behind = 1}));
  // The plan cannot be resolved, so this is the fallback text, with the origin/ prefix removed
  // from the branch.
  EXPECT_EQ(describe_worktree_add(plan(BranchAction::use_existing("origin/feature")), dest()),
            "git worktree add " + dest().string() + " feature");
  auto base_diverged = resolve_base_branch(plan(BranchAction::create_new("x", "dev")), dest());
  ASSERT_FALSE(base_diverged);
  // The error names the base "dev", not the new branch "x", because the base is what diverged.
  EXPECT_EQ(base_diverged.error(), errors::CoreError(errors::BranchDiverged{.branch = "dev", .ahead = 1, .behind = 1}));
  EXPECT_EQ(describe_worktree_add(plan(BranchAction::create_new("x", "dev")), dest()),
            "git worktree add -b x --no-track " + dest().string() + " dev");

  auto exists = resolve_base_branch(plan(BranchAction::create_new("feature", "main")), dest());
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error(), errors::CoreError(errors::BranchAlreadyExists{.branch = "feature"}));

  // A base of spaces counts as no base. The clone has commits, so the orphan form does not apply
  // and a base must be chosen.
  auto no_base = resolve_base_branch(plan(BranchAction::create_new("x", "  ")), dest());
  ASSERT_FALSE(no_base);
  auto* check = no_base.error().get<errors::CheckFailed>();
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->label, "rama base");
  EXPECT_EQ(check->detail, "el plan no trae rama base y el repo 'clone' tiene commits: elegi desde que rama crear 'x'");

  // Covers a leading dash in the branch, the ".." that git forbids in ref names, an option in
  // place of a base, and a dash that comes to the front once origin/ is removed.
  for (auto bad : {BranchAction::use_existing("-f"), BranchAction::create_new("a..b", "main"),
                   BranchAction::create_new("x", "--orphan"), BranchAction::create_new("x", "origin/-q")}) {
    auto refused = check_plan_names(plan(bad));
    ASSERT_FALSE(refused) << bad.branch << " " << bad.base;
    EXPECT_TRUE(refused.error().is<errors::CheckFailed>());
  }
  // No base at all is valid at this stage; the refusal above belongs to resolving.
  EXPECT_TRUE(check_plan_names(plan(BranchAction::create_new("x", ""))));
}

TEST_F(Resolve, CaseTwinGuard) {
  test::git(repo(), {"branch", "Topic"});
  // "topic" differs from the local "Topic" in case alone, and the error carries both spellings.
  auto twin = guard_case_twins(plan(BranchAction::use_existing("topic")));
  ASSERT_FALSE(twin);
  EXPECT_EQ(twin.error(), errors::CoreError(errors::BranchCaseTwin{.branch = "topic", .existing = "Topic"}));
  // A base taken from origin/ is not looked up among local branches.
  EXPECT_TRUE(guard_case_twins(plan(BranchAction::create_new("y", "origin/topic"))));
  // The same base without origin/ means the local branch, so the twin counts again.
  EXPECT_FALSE(guard_case_twins(plan(BranchAction::create_new("y", "topic"))));
  // With a blank base there is no name to look up.
  EXPECT_TRUE(guard_case_twins(plan(BranchAction::create_new("y", ""))));
}

TEST(ResolveEmpty, OrphanFormInARepositoryWithoutCommits) {
  test::TempDir dir;
  const fs::path repo = dir / "empty";
  // Naming the first branch keeps the test independent of the machine's init.defaultBranch
  // setting; the last check below needs "main".
  test::git(dir.path(), {"init", "-q", "-b", "main", repo.string()});
  ApplyPlan p{.repo_path = repo,
              .repo_name = "empty",
              .branch_action = BranchAction::create_new("x", ""),
              .worktree_root = dir / "wt",
              .worktree_alias = "x",
              .work_root = dir.path(),
              .divergence_resolution = std::nullopt};
  auto args = resolve_base_branch(p, dir / "wt" / "x");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (Args{"worktree", "add", "--orphan", "-b", "x", "--end-of-options", (dir / "wt" / "x").string()}));
  // git before 2.42 has no --orphan and fails as it fails.
  auto ran = git_exec::run_git_lines(repo, *args);
  // The probe for pack-refs --include doubles as a version check, since git gained that option and
  // `worktree add --orphan` in the same release.
  if (git_exec::has_pack_refs_include()) {
    EXPECT_TRUE(ran);
  } else {
    ASSERT_FALSE(ran);
    EXPECT_NE(ran.error().get<errors::GitFailed>()->stderr_.find("unknown option `orphan'"), std::string::npos);
  }
  // "main" has no commit and so no ref, but the repository's own folder is on it, so the worktree
  // list reveals the clash.
  p.branch_action = BranchAction::create_new("main", "");
  auto checked_out = resolve_base_branch(p, dir / "wt" / "x");
  ASSERT_FALSE(checked_out);
  EXPECT_EQ(checked_out.error(), errors::CoreError(errors::BranchAlreadyExists{.branch = "main"}));
}

TEST(ResolveHints, OneHintPerError) {
  using errors::CoreError;
  EXPECT_EQ(explain_worktree_add_failure(CoreError(errors::DestExists{.path = "/x"})),
            "Borra la carpeta destino o usa otro alias.");
  EXPECT_EQ(explain_worktree_add_failure(CoreError(errors::GitFailed{.command = "worktree add", .stderr_ = "fatal: Filename too long"})),
            "Ruta demasiado larga para Windows (limite MAX_PATH de 260 caracteres). Habilita rutas largas con `git config "
            "--global core.longpaths true` y reintenta. Tambien ayuda usar un alias de worktree mas corto y/o una "
            "carpeta raiz mas corta.");
  // Same words with other capitals: the search in git's message respects case.
  EXPECT_EQ(explain_worktree_add_failure(CoreError(errors::GitFailed{.command = "worktree add", .stderr_ = "Too Long"})),
            std::nullopt);
  EXPECT_EQ(explain_worktree_add_failure(CoreError(errors::BranchAlreadyExists{.branch = "x"})),
            "Elegi otro nombre o usa el modo \"Rama existente\" para checkoutear la rama actual.");
  // A divergence calls for a decision by the user, and no hint is attached to it.
  EXPECT_EQ(explain_worktree_add_failure(CoreError(errors::BranchDiverged{})), std::nullopt);
}

}  // namespace
}  // namespace worktrees
