#include "core/engine/fetch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine/branch_action.h"
#include "core/engine/case_twins.h"
#include "core/engine/git_exec.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace engine::fetch {
namespace {

namespace fs = std::filesystem;
using case_twins::TwinGroups;
using Strings = std::vector<std::string>;

const std::string kLockFoo = "error: cannot lock ref 'refs/remotes/origin/foo': unable to resolve reference\n";
const std::string kRejectBar = " ! [new branch]      bar        -> origin/bar  (unable to update local ref)\n";
const std::string kCaseAdvice =
    "error: You're on a case-insensitive filesystem, and the remote you are trying to fetch from has references\n"
    "that only differ in casing. It is impossible to store such references with the 'files' backend.\n"
    "Please keep in mind that not all implementations support this, so it may not be an option to migrate to "
    "reftables.\n";

// A clone whose origin has the twins Foo and foo (two loose files, which this file system allows).
class Twins : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string head = test::head_of(repo());
    test::git(repo(), {"update-ref", "refs/remotes/origin/Foo", head});
    test::git(repo(), {"update-ref", "refs/remotes/origin/foo", head});
  }
  const fs::path& repo() const { return repos.clone(); }
  static std::string pack_call() { return git_exec::has_pack_refs_include() ? "pack-refs --include refs/remotes/*" : "pack-refs --all"; }
  test::RemoteRepos repos;
};

TEST_F(Twins, GroupsAndLookups) {
  auto groups = case_twins::remote_twin_groups(repo());
  ASSERT_TRUE(groups);
  EXPECT_EQ(*groups, (TwinGroups{{"refs/remotes/origin/Foo", "refs/remotes/origin/foo"}}));
  EXPECT_EQ(case_twins::twins_of(*groups, "refs/remotes/origin/FOO"),
            (Strings{"refs/remotes/origin/Foo", "refs/remotes/origin/foo"}));
  EXPECT_EQ(case_twins::twins_of(*groups, "refs/remotes/origin/foo"), (Strings{"refs/remotes/origin/Foo"}));
  EXPECT_EQ(case_twins::twins_of(*groups, "refs/remotes/origin/main"), Strings{});
  EXPECT_TRUE(twin_groups_contain(*groups, "origin", "FOO"));
  EXPECT_FALSE(twin_groups_contain(*groups, "origin", "main"));
  EXPECT_EQ(refs_under_prefix(*groups, "refs/remotes/origin/"), (Strings{"Foo", "foo"}));

  EXPECT_EQ(case_twins::local_branch_twin(repo(), "main"), std::nullopt);
  test::git(repo(), {"branch", "Main"});
  EXPECT_EQ(case_twins::local_branch_twin(repo(), "main"), "Main");
  EXPECT_EQ(case_twins::remote_branch_twin(repo(), "origin", "foo"), "Foo");
  EXPECT_EQ(case_twins::remote_branch_twin(repo(), "origin", "head"), std::nullopt);
  EXPECT_EQ(case_twins::local_branch_twin(repos.root(), "main"), std::nullopt);

  // Full lower-casing: a final sigma twins with its capital.
  EXPECT_TRUE(twin_groups_contain({{"refs/remotes/origin/ΟΔΟΣ"}}, "origin", "οδος"));
  EXPECT_TRUE(*case_twins::remote_ref_consistent(repo(), "refs/remotes/origin/foo"));
  EXPECT_TRUE(case_twins::pack_if_shadowed(repo(), "origin", "foo"));
}

TEST(FetchText, RejectedRefs) {
  const std::string text =
      "error: cannot lock ref 'refs/remotes/origin/feature/x': is at 1234 but expected 5678\n"
      "error: fetching ref refs/remotes/origin/bar failed: incorrect old value provided\n"
      " ! 1234..5678  Foo -> origin/Foo  (unable to update local ref)\n"
      "error: cannot lock ref 'refs/remotes/origin/feature/x': again\n"
      "error: fetching ref refs/remotes/origin/baz without the end\n"
      "error: cannot lock ref 'refs/remotes/origin/open\n"
      "error: cannot lock ref 'refs/remotes/nobranch'\n"
      " ! (unable to update local ref) without arrow\n";
  EXPECT_EQ(parse_rejected_refs(text), (Strings{"feature/x", "bar", "Foo"}));
}

TEST(FetchText, CleanedStderr) {
  EXPECT_EQ(clean_fetch_stderr(kCaseAdvice + "fatal: last line\n"),
            "error: remote has references that only differ in casing\nfatal: last line");
  EXPECT_EQ(clean_fetch_stderr("  hint: try reftable\nerror: x\n hint: other\n"), "error: x\n hint: other");
  EXPECT_EQ(clean_fetch_stderr("error: You're on a case-insensitive filesystem; migrate to reftables.\nnext"),
            "error: remote has references that only differ in casing\nnext");
}

TEST_F(Twins, PackingWhenLooseOnlyRunsWhileSomethingIsLeftToPack) {
  test::GitStub stub;
  // Foo and foo are loose; once packed only origin/HEAD is, a symbolic ref pack-refs leaves alone.
  test::git(repo(), {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  EXPECT_EQ(case_twins::pack_loose_remote_refs(repo()), std::nullopt);
  EXPECT_EQ(case_twins::pack_loose_remote_refs(repo()), std::nullopt);
  EXPECT_EQ(stub.calls_of("pack-refs").size(), 1u);
  // A linked worktree's folder is looked at through the repository's common folder.
  const fs::path wt = repos.root() / "wt";
  test::git(repo(), {"worktree", "add", "-q", "--detach", wt.string()});
  test::git(wt, {"update-ref", "refs/remotes/origin/loose", test::head_of(repo())});
  EXPECT_EQ(case_twins::pack_loose_remote_refs(wt), std::nullopt);
  EXPECT_EQ(stub.calls_of("pack-refs").size(), 2u);
  // What cannot be opened is handed to git, which reports it.
  const fs::path plain = repos.root() / "plain";
  fs::create_directories(plain);
  stub.reply("pack-refs", 0, 128, "fatal: not a git repository\n");
  EXPECT_EQ(case_twins::pack_loose_remote_refs(plain), "fatal: not a git repository");
}

TEST_F(Twins, SameCollisionTextGivesUpOnTheSecondRun) {
  test::GitStub stub;
  stub.reply("fetch", 0, 1, kLockFoo);
  FetchRefsOutcome out = fetch_refs(repo(), {"fetch", "--all", "--prune"}, "origin");
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error().get<errors::GitFailed>()->stderr_, "error: cannot lock ref 'refs/remotes/origin/foo': unable to resolve reference");
  EXPECT_EQ(stub.calls_of("fetch").size(), 2u);
  EXPECT_EQ(out.collided, Strings{"foo"});
  EXPECT_EQ(out.heal_error, std::nullopt);
  // A pack before the first run, one per retry, one when giving up.
  EXPECT_EQ(stub.calls_of("pack-refs"), (Strings{pack_call(), pack_call(), pack_call()}));
}

TEST_F(Twins, ChangingCollisionTextRunsAtMostFiveTimes) {
  test::GitStub stub;
  for (int i = 1; i <= 6; ++i) stub.reply("fetch", i, 1, kCaseAdvice + "attempt " + std::to_string(i) + "\n");
  FetchRefsOutcome out = fetch_refs(repo(), {"fetch", "--all", "--prune"}, "origin");
  ASSERT_FALSE(out.result);
  EXPECT_EQ(stub.calls_of("fetch").size(), 5u);
  // No rejected name: the collided list falls back to every twin under the remote.
  EXPECT_EQ(out.collided, (Strings{"Foo", "foo"}));
}

TEST_F(Twins, FailedInitialPackStopsAtTheFirstFailure) {
  test::GitStub stub;
  stub.reply("pack-refs", 0, 1, "fatal: cannot pack\n");
  stub.reply("fetch", 0, 1, kLockFoo);
  FetchRefsOutcome out = fetch_refs(repo(), {"fetch", "--all", "--prune"}, "origin");
  ASSERT_FALSE(out.result);
  EXPECT_EQ(stub.calls_of("fetch").size(), 1u);
  EXPECT_EQ(out.heal_error, "fatal: cannot pack");
}

TEST_F(Twins, FailureWithoutMarkersRunsOnceWithoutFallback) {
  test::GitStub stub;
  stub.reply("fetch", 0, 128,
             "  hint: use reftable\nfatal: unable to access 'https://bob:s3cret@host/r.git/': Could not resolve host\n");
  auto out = fetch_with_case_twins(repo(), {"fetch", "--all", "--prune"}, origin_branch_spec("main"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), errors::CoreError(errors::GitFailed{
                             .command = "fetch --all --prune",
                             .stderr_ = "fatal: unable to access 'https://[REDACTED:userinfo]@host/r.git/': Could not resolve host"}));
  EXPECT_EQ(stub.calls_of("fetch").size(), 1u);
}

TEST_F(Twins, BroadFailureFallsBackToTheOneBranch) {
  test::GitStub stub;
  stub.reply("fetch", 1, 1, kLockFoo + kRejectBar);
  stub.reply("fetch", 2, 1, kLockFoo + kRejectBar);
  auto out = fetch_with_case_twins(repo(), {"fetch", "--all", "--prune"}, origin_branch_spec("main"));
  ASSERT_TRUE(out) << errors::fmt_core_error(out.error());
  ASSERT_TRUE(out->fallback);
  const FetchFallback& fb = *out->fallback;
  EXPECT_EQ(fb.branch, "main");
  EXPECT_EQ(fb.collided, Strings{"foo"});
  EXPECT_EQ(fb.rejected, Strings{"bar"});
  EXPECT_EQ(fb.heal_error, std::nullopt);
  EXPECT_EQ(fallback_to_json(fb).dump(),
            nlohmann::ordered_json({{"branch", "main"},
                                    {"error", fb.error},
                                    {"collided", {"foo"}},
                                    {"rejected", {"bar"}},
                                    {"heal_error", nullptr}})
                .dump());
  EXPECT_EQ(fb.error.rfind("error: cannot lock ref 'refs/remotes/origin/foo'", 0), 0u);
  const Strings fetches = stub.calls_of("fetch");
  ASSERT_EQ(fetches.size(), 3u);
  EXPECT_EQ(fetches[2], "fetch --end-of-options origin +refs/heads/main:refs/remotes/origin/main");
}

TEST_F(Twins, TargetedFailureReportsBothFetches) {
  test::GitStub stub;
  stub.reply("fetch", 1, 1, kLockFoo);
  stub.reply("fetch", 2, 1, kLockFoo);
  stub.reply("fetch", 3, 128, "fatal: couldn't find remote ref refs/heads/main\n");
  auto out = fetch_with_case_twins(repo(), {"fetch", "--all", "--prune"}, origin_branch_spec("main"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(),
            errors::CoreError(errors::GitFailed{
                .command = "fetch origin",
                .stderr_ = "git fetch origin +refs/heads/main:refs/remotes/origin/main\n"
                           "fatal: couldn't find remote ref refs/heads/main\n\n"
                           "git fetch --all --prune\n"
                           "error: cannot lock ref 'refs/remotes/origin/foo': unable to resolve reference"}));
}

TEST_F(Twins, FailedRepairWithARemoteTwinIsShadowed) {
  test::GitStub stub;
  stub.reply("pack-refs", 0, 1, "fatal: cannot pack\n");
  stub.reply("fetch", 0, 1, kLockFoo);
  auto out = fetch_with_case_twins(repo(), {"fetch", "--all", "--prune"}, origin_branch_spec("foo"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), errors::CoreError(errors::RemoteRefShadowed{.branch = "foo"}));
  EXPECT_EQ(stub.calls_of("fetch").size(), 1u);
}

TEST_F(Twins, RefusedNamesStartNoGit) {
  test::GitStub stub;
  auto bad = fetch_with_case_twins(repo(), {"fetch", "--all", "--prune"}, origin_branch_spec("-x"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<errors::CheckFailed>());
  auto plan = fetch_all_prune(repo(), BranchAction::create_new("x", "origin/--upload-pack=y"));
  ASSERT_FALSE(plan);
  EXPECT_TRUE(plan.error().is<errors::CheckFailed>());
  EXPECT_TRUE(stub.calls().empty());
}

TEST(Fetch, AllPruneAgainstARealOrigin) {
  test::RemoteRepos repos;
  const fs::path other = repos.second_clone();
  test::git(other, {"checkout", "-q", "-b", "topic"});
  test::commit_file(other, "t.txt", "t\n", "topic");
  test::git(other, {"push", "-q", "origin", "topic"});
  auto out = fetch_all_prune(repos.clone(), BranchAction::use_existing("origin/topic"));
  ASSERT_TRUE(out) << errors::fmt_core_error(out.error());
  EXPECT_EQ(out->fallback, std::nullopt);
  EXPECT_FALSE(out->log.empty());
  EXPECT_EQ(test::git(repos.clone(), {"rev-parse", "--verify", "-q", "origin/topic"}).size(), 41u);

  auto blank = fetch_all_prune(repos.clone(), BranchAction::create_new("x", ""));
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->fallback);
}

}  // namespace
}  // namespace engine::fetch
