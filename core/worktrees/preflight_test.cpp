/*
 * Tests the preflight check against real clones of a shared origin. Diverged prepares a clone that
 * is behind origin and holds two references differing only in case; the tests add commits,
 * branches or references to it and read the outcome through run. Fetching is off unless a test
 * asks for it, so most expectations rest on the references the fixture left in the clone.
 */
#include "core/worktrees/preflight.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace worktrees {
namespace {

namespace fs = std::filesystem;
using engine::BranchAction;
using nlohmann::ordered_json;

// A clone whose origin moved 3 commits on from the clone's main, and whose remote-tracking refs
// hold the twins Topic and topic.
struct Diverged {
  // repo is cloned from repos, so repos has to be declared, and thereby built, first.
  test::RemoteRepos repos;
  fs::path repo = repos.clone();
  Diverged() {
    const fs::path other = repos.second_clone();
    for (int i = 0; i < 3; ++i) test::commit_file(other, "o.txt", std::to_string(i), "o");
    test::git(other, {"push", "-q", "origin", "main"});
    test::git(repo, {"fetch", "-q", "origin"});
    // update-ref writes to this clone only and pushes nothing to origin. Both names point at the
    // same commit, so they differ in letter case alone.
    const std::string head = test::head_of(repo);
    test::git(repo, {"update-ref", "refs/remotes/origin/Topic", head});
    test::git(repo, {"update-ref", "refs/remotes/origin/topic", head});
  }
};

errors::Result<Preflight> run(const fs::path& repo, BranchAction action, bool fetch = false) {
  return preflight_worktree_base(repo, action, fetch);
}

TEST(Preflight, DecisionOnlyWhenTheLocalBranchIsAhead) {
  Diverged d;
  auto ready = run(d.repo, BranchAction::create_new("feat", "main"));
  ASSERT_TRUE(ready.has_value()) << errors::debug_core_error(ready.error());
  EXPECT_EQ(ready->decision, std::nullopt);  // only behind

  // Two commits on the clone's own main, against the three it lacks, give ahead 2 and behind 3.
  test::commit_file(d.repo, "l.txt", "1", "l1");
  test::commit_file(d.repo, "l.txt", "2", "l2");
  auto diverged = run(d.repo, BranchAction::create_new("feat", "main"));
  ASSERT_TRUE(diverged.has_value()) << errors::debug_core_error(diverged.error());
  EXPECT_EQ(diverged->decision, (NeedsDecision{.branch = "main", .ahead = 2, .behind = 3}));
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(preflight_to_json(*diverged).dump(),
            R"({"kind":"needs_decision","branch":"main","ahead":2,"behind":3,"fetch_fallback":null,"case_twins":[]})");

  // The same base taken from origin is ready without a comparison; use_existing strips origin/.
  EXPECT_EQ(run(d.repo, BranchAction::create_new("feat", "origin/main"))->decision, std::nullopt);
  EXPECT_EQ(run(d.repo, BranchAction::use_existing("origin/main"))->decision,
            (NeedsDecision{.branch = "main", .ahead = 2, .behind = 3}));
  EXPECT_EQ(run(d.repo, BranchAction::use_existing("Topic"))->decision, std::nullopt);  // only on origin
}

TEST(Preflight, CaseTwinsOfTheTargetOnOrigin) {
  Diverged d;
  struct Case {
    BranchAction action;
    std::vector<std::string> twins;
  };
  // An exact match leaves itself out of the answer, while TOPIC matches neither spelling and gets
  // both. The blank base succeeds with no twins rather than failing.
  const Case cases[] = {
      {BranchAction::use_existing("topic"), {"origin/Topic"}},
      {BranchAction::use_existing("origin/topic"), {"origin/Topic"}},
      {BranchAction::use_existing("TOPIC"), {"origin/Topic", "origin/topic"}},
      {BranchAction::create_new("feat", "origin/Topic"), {"origin/topic"}},
      {BranchAction::use_existing("main"), {}},
      {BranchAction::create_new("feat", " "), {}},
  };
  for (const Case& c : cases) {
    auto p = run(d.repo, c.action);
    ASSERT_TRUE(p.has_value()) << errors::debug_core_error(p.error());
    EXPECT_EQ(p->case_twins, c.twins) << c.action.branch << " " << c.action.base;
  }
  // Twins are only reported: the kind stays "ready".
  auto p = run(d.repo, BranchAction::create_new("feat", "origin/topic"));
  EXPECT_EQ(preflight_to_json(*p).dump(), R"({"kind":"ready","fetch_fallback":null,"case_twins":["origin/Topic"]})");
}

TEST(Preflight, NewBranchNameThatIsTaken) {
  Diverged d;
  test::git(d.repo, {"branch", "Feature/X"});
  // A local branch whose own name starts with origin/. It blocks the new name local-odd, because
  // the check also looks for "origin/" + name.
  test::git(d.repo, {"branch", "origin/local-odd"});
  test::git(d.repo, {"update-ref", "refs/remotes/origin/Shared", test::head_of(d.repo)});
  // main and Feature/X are taken locally, topic and Topic exactly on origin; feature/x and shared
  // collide by letter case alone.
  for (const char* taken : {"main", "Feature/X", "feature/x", "local-odd", "shared", "topic", "Topic"}) {
    auto p = run(d.repo, BranchAction::create_new(taken, "origin/main"));
    ASSERT_FALSE(p.has_value()) << taken;
    // The error carries the name as requested, not the spelling of the branch that blocks it.
    EXPECT_EQ(p.error(), errors::CoreError(errors::BranchAlreadyExists{.branch = taken}));
  }
  // Feature/X differs in its last part, so sharing "feature/" in another case does not make the
  // name taken.
  EXPECT_TRUE(run(d.repo, BranchAction::create_new("feature/y", "origin/main")).has_value());
}

TEST(Preflight, FetchFirstAndItsErrors) {
  Diverged d;
  const fs::path other = d.repos.second_clone("third");
  // fresh is pushed from a third clone, so d.repo learns of it only by the fetch in the next call.
  test::git(other, {"push", "-q", "origin", "HEAD:refs/heads/fresh"});
  auto p = run(d.repo, BranchAction::use_existing("fresh"), true);
  ASSERT_TRUE(p.has_value()) << errors::debug_core_error(p.error());
  EXPECT_EQ(p->fetch_fallback, std::nullopt);
  EXPECT_NE(test::git(d.repo, {"branch", "-r"}).find("origin/fresh"), std::string::npos);

  // With origin pointing nowhere the fetch fails and its error ends the check. Without a fetch the
  // same request passes, because the references already in the clone are enough.
  test::git(d.repo, {"remote", "set-url", "origin", (d.repos.root() / "nowhere").string()});
  auto failed = run(d.repo, BranchAction::use_existing("fresh"), true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<errors::GitFailed>()) << errors::debug_core_error(failed.error());
  EXPECT_TRUE(run(d.repo, BranchAction::use_existing("fresh"), false).has_value());

  // The packing runs first but its failure is only recorded, so this error comes from a later
  // step.
  auto missing = run(d.repos.root() / "none", BranchAction::use_existing("main"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<errors::RepoNotFound>()) << errors::debug_core_error(missing.error());
}

}  // namespace
}  // namespace worktrees
