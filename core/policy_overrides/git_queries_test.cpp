// The git queries of the policy feature over real repositories (git's configuration isolated by the
// test entry), with a stub git where an output git itself would not give is needed.
#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "core/engine/repo.h"
#include "core/policy_overrides/git_commands.h"
#include "core/policy_overrides/git_config.h"
#include "core/policy_overrides/owned_file.h"
#include "core/policy_overrides/registrations.h"
#include "core/policy_overrides/worktree_check.h"
#include "core/policy_overrides/test_clone.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace policy_overrides {
namespace {

namespace fs = std::filesystem;
using R = PolicyBlockReason;

using test_support::canon;
using Clone = test_support::PolicyClone;

// Gives the bare cause of a PolicyOverrideInvalid and the debug text of any other error, so that a
// comparison with an expected cause fails with the error that really came back.
std::string cause_of(const errors::CoreError& e) {
  if (auto* p = e.get<errors::PolicyOverrideInvalid>()) return p->cause;
  return errors::debug_core_error(e);
}

// Sorts the reasons into transient ones, which leave the state Pending, and blocking ones, and
// then feeds findings one by one into a single merged outcome to show which of them survive.
TEST(PolicyOutcomeRules, StateAndMerge) {
  for (R r : {R::PolicyNotRemoved, R::GitOperation, R::WorktreeUnavailable, R::ReparsePoint, R::IndexConflict}) {
    EXPECT_TRUE(is_transient(r));
    EXPECT_EQ(outcome_state(r, false), PolicyState::Pending);
  }
  for (R r : {R::ForeignSparseCheckout, R::ForeignIndexFlags, R::PolicyChanges, R::RepoBusy, R::PatternChanged,
              R::ConfigurationChanged}) {
    EXPECT_FALSE(is_transient(r));
    EXPECT_EQ(outcome_state(r, false), PolicyState::Blocked);
    // For a blocking reason the second argument decides: false gives Blocked and true gives
    // Pending. The transient reasons above are tried with false only.
    EXPECT_EQ(outcome_state(r, true), PolicyState::Pending);
  }
  std::optional<PolicyFinding> merged;
  // The first finding fills the empty outcome. A later one with the same reason adds its paths, so
  // /a and /c end up under one GitOperation while the /b between them leaves no trace.
  merge_outcome(merged, {R::GitOperation, {"/a"}});
  merge_outcome(merged, {R::ReparsePoint, {"/b"}});  // transient after transient: dropped
  merge_outcome(merged, {R::GitOperation, {"/c"}});
  EXPECT_EQ(merged, (PolicyFinding{R::GitOperation, {"/a", "/c"}}));
  // A blocking reason replaces a transient one together with its paths: {GitOperation, /a, /c}
  // becomes {PolicyChanges, /d}. After that neither another blocking reason nor a transient one
  // changes the outcome, so /e and /f are lost.
  merge_outcome(merged, {R::PolicyChanges, {"/d"}});
  merge_outcome(merged, {R::ForeignIndexFlags, {"/e"}});  // blocking after blocking: dropped
  merge_outcome(merged, {R::IndexConflict, {"/f"}});
  EXPECT_EQ(merged, (PolicyFinding{R::PolicyChanges, {"/d"}}));
}

TEST(PolicyGitConfig, BooleanReadsCountOnlyTrueWithItsLineFeed) {
  Clone c;
  EXPECT_EQ(git_config_bool(c.path, "core.sparseCheckout").value(), false);
  // Git itself turns "yes" into "true" under --bool, so the real command reads as true here, while
  // the raw "yes" that the stub answers below does not.
  test::git(c.path, {"config", "core.sparseCheckout", "yes"});
  EXPECT_EQ(git_config_bool(c.path, "core.sparseCheckout").value(), true);
  test::GitStub stub;
  // A stub reply names the git subcommand, which call of it to answer, the exit code, the error
  // text and then the output. Call 1 lacks the line feed and call 2 was not normalised, so both
  // read as false without an error.
  stub.reply("config", 1, 0, "", "true");
  stub.reply("config", 2, 0, "", "yes\n");
  stub.reply("config", 3, 128, "fatal: bad config\n");
  EXPECT_EQ(git_config_bool(c.path, "core.sparseCheckout").value(), false);
  EXPECT_EQ(git_config_bool(c.path, "core.sparseCheckout").value(), false);
  auto bad = git_config_bool(c.path, "core.sparseCheckout");
  ASSERT_FALSE(bad);
  // Exit code 128 is a failure and not an unset key. The error carries the command without the
  // leading "git", and git's message without its final line feed.
  EXPECT_EQ(bad.error(), errors::CoreError(errors::GitFailed{.command = "config --bool --get core.sparseCheckout",
                                                             .stderr_ = "fatal: bad config"}));
}

TEST(PolicyGitConfig, LocalAndNonlocalValues) {
  Clone c;
  const std::string key = "core.sparseCheckout";
  EXPECT_EQ(local_config_value(c.path, key).value(), std::nullopt);
  EXPECT_TRUE(nonlocal_config_values(c.path, key, std::nullopt).value().empty());
  // Expecting a local value that git does not list is an error and not an empty list: the caller
  // believes "true" is set, and the effective configuration disagrees.
  auto missing = nonlocal_config_values(c.path, key, std::string("true"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(cause_of(missing.error()), "the local core.sparseCheckout is missing from the effective configuration");

  test::git(c.path, {"config", key, "true"});
  EXPECT_EQ(local_config_value(c.path, key).value(), "true");
  // A global value is kept with its scope; the local one is checked against the expected value.
  test::write_file(c.home / "gitconfig", "[core]\n\tsparseCheckout = false\n");
  // Git now lists two values, a local "true" and a global "false". The local one equals the
  // expected value and is left out of the result, so only "global\tfalse" remains.
  EXPECT_EQ(nonlocal_config_values(c.path, key, std::string("true")).value(),
            std::vector<std::string>{"global\tfalse"});
  // The same configuration with no local value expected is refused, because the local "true" is
  // then one too many.
  auto unexpected = nonlocal_config_values(c.path, key, std::nullopt);
  ASSERT_FALSE(unexpected);
  EXPECT_EQ(cause_of(unexpected.error()), "core.sparseCheckout has included or several local values");

  // A local value that comes through an include is not the repository's own.
  test::write_file(c.home / "included", "[core]\n\tsparseCheckoutCone = true\n");
  test::git(c.path, {"config", "include.path", (c.home / "included").string()});
  EXPECT_EQ(local_config_value(c.path, "core.sparseCheckoutCone").value(), std::nullopt);
  // Git reads its local file without following includes, so the read above finds nothing, yet the
  // effective listing shows the included value under the local scope. That difference from the
  // expected none is what exposes the include.
  auto included = nonlocal_config_values(c.path, "core.sparseCheckoutCone", std::nullopt);
  ASSERT_FALSE(included);
  EXPECT_EQ(cause_of(included.error()), "core.sparseCheckoutCone has included or several local values");

  // Several local values, or an empty one.
  test::git(c.path, {"config", "--add", key, "false"});
  // The key now holds "true" and "false" in the same file. Neither is picked: the read fails, and
  // the error names the clone as its path.
  auto several = local_config_value(c.path, key);
  ASSERT_FALSE(several);
  EXPECT_EQ(cause_of(several.error()), "core.sparseCheckout has several or empty local values");
  EXPECT_EQ(several.error().get<errors::PolicyOverrideInvalid>()->path, c.path);
  // This leaves exactly one value, but an empty one, which is refused with the same cause as
  // several values.
  test::git(c.path, {"config", "--replace-all", key, ""});
  EXPECT_EQ(cause_of(local_config_value(c.path, key).error()), "core.sparseCheckout has several or empty local values");

  // Outputs git would only give in odd cases.
  test::GitStub stub;
  // The explicit length of 2 keeps the NUL in the reply; a string built from the literal alone
  // would stop before it.
  stub.reply("config", 1, 0, "", std::string("\xFF\0", 2));
  // The second line, "two", has no scope and no tab, so it can only be the rest of a value with a
  // line feed in it. Such a value is refused and not cut at the first line.
  stub.reply("config", 2, 0, "", "global\tone\ntwo\n");
  stub.reply("config", 3, 0, "", "global\t\xFF\n");
  EXPECT_EQ(cause_of(local_config_value(c.path, key).error()), "the local core.sparseCheckout is not valid UTF-8");
  EXPECT_EQ(cause_of(nonlocal_config_values(c.path, key, std::nullopt).error()),
            "core.sparseCheckout has a value with several lines");
  EXPECT_EQ(cause_of(nonlocal_config_values(c.path, key, std::nullopt).error()),
            "core.sparseCheckout is not valid UTF-8");
}

// Covers a set, an unset and a repeated unset on a real clone, and then uses the stub for the two
// ways a write can go wrong: git reports success but the value is absent, or git reports failure
// and the value stays.
TEST(PolicyGitConfig, SetLocalConfigWritesAndReadsBack) {
  Clone c;
  const std::string key = "core.sparseCheckoutCone";
  ASSERT_TRUE(set_local_config(c.path, key, std::string("false")));
  EXPECT_EQ(test::trimmed(test::git(c.path, {"config", "--local", key})), "false");
  ASSERT_TRUE(set_local_config(c.path, key, std::nullopt));
  EXPECT_EQ(local_config_value(c.path, key).value(), std::nullopt);
  ASSERT_TRUE(set_local_config(c.path, key, std::nullopt));  // unset already: no git write

  test::GitStub stub;
  // The write answers success but the value is not there afterwards.
  stub.reply("config", 1, 1, "");
  // A set makes three config calls: call 1 reads the present value (exit code 1 means unset), call
  // 2 writes and call 3 reads back. Success from call 2 is not enough; the unset answer of call 3
  // makes the whole set fail.
  stub.reply("config", 2, 0, "");
  stub.reply("config", 3, 1, "");
  auto lost = set_local_config(c.path, key, std::string("false"));
  ASSERT_FALSE(lost);
  EXPECT_EQ(cause_of(lost.error()), "core.sparseCheckoutCone did not keep the written value");
  // An unset that fails and leaves the value is git's failure.
  stub.reply("config", 4, 0, "", "true");
  stub.reply("config", 5, 5, "error: could not lock config file\n");
  stub.reply("config", 6, 0, "", "true");
  auto kept = set_local_config(c.path, key, std::nullopt);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), errors::CoreError(errors::GitFailed{.command = "config --local --unset-all " + key,
                                                              .stderr_ = "error: could not lock config file"}));
  // Two operations of three calls each: a read, a write and a read back. An extra or a skipped
  // query would shift the numbered replies and show up here.
  EXPECT_EQ(stub.calls_of("config").size(), 6u);
}

// Walks one record through the phases while the clone's configuration changes beneath it. The
// steps build on each other, so each expectation depends on the settings and record fields left by
// the lines before it.
TEST(PolicyGitConfig, ManagedConfigurationIntactInEachPhase) {
  Clone c;
  PolicyRecord r = c.record(WorktreeStage::Applied, PolicyPhase::Applying);
  EXPECT_TRUE(managed_config_intact(c.path, r).value());  // nothing set, nothing before
  test::git(c.path, {"config", "core.sparseCheckout", "true"});
  test::git(c.path, {"config", "core.sparseCheckoutCone", "false"});
  for (PolicyPhase phase : {PolicyPhase::Applying, PolicyPhase::Applied, PolicyPhase::Restoring}) {
    r.phase = phase;
    EXPECT_TRUE(managed_config_intact(c.path, r).value()) << static_cast<int>(phase);
  }
  // Applied wants exactly the managed values; applying and restoring accept the previous ones.
  test::git(c.path, {"config", "--unset", "core.sparseCheckoutCone"});
  r.phase = PolicyPhase::Applied;
  EXPECT_FALSE(managed_config_intact(c.path, r).value());
  r.phase = PolicyPhase::Applying;
  EXPECT_TRUE(managed_config_intact(c.path, r).value());
  // The cone setting is unset in the clone. With a previous value of "true" in the record, unset
  // is neither the managed "false" nor the previous value, so even the lenient applying phase
  // refuses it.
  r.previous_cone = "true";
  EXPECT_FALSE(managed_config_intact(c.path, r).value());
  // Once a worktree is cleaning, restoring wants the previous values exactly.
  r.previous_cone.reset();
  r.phase = PolicyPhase::Restoring;
  // The stage of a single worktree tightens the check for the whole clone. core.sparseCheckout is
  // still the managed "true" while the record has no previous value, so the result is false until
  // that key is unset too.
  r.worktrees[0].stage = WorktreeStage::Cleaning;
  EXPECT_FALSE(managed_config_intact(c.path, r).value());
  test::git(c.path, {"config", "--unset", "core.sparseCheckout"});
  EXPECT_TRUE(managed_config_intact(c.path, r).value());
  // A global value the record did not see, and per-worktree configuration.
  test::write_file(c.home / "gitconfig", "[core]\n\tsparseCheckout = true\n");
  EXPECT_FALSE(managed_config_intact(c.path, r).value());
  // The values of other scopes must equal those in the record, in the "<scope>\t<value>" form that
  // nonlocal_config_values gives. The same global setting fails before this line and passes after
  // it.
  r.nonlocal_sparse = {"global\ttrue"};
  EXPECT_TRUE(managed_config_intact(c.path, r).value());
  // Everything else still matches at this point, so per-worktree configuration alone turns the
  // answer to false.
  test::git(c.path, {"config", "extensions.worktreeConfig", "true"});
  EXPECT_FALSE(managed_config_intact(c.path, r).value());
}

TEST(PolicyGitConfig, OriginMatchesOnlyASingleBuiltInOrigin) {
  Clone c;
  test::ScopedEnv origin("KORVANE_POLICY_ORIGIN_URL", "https://Example.invalid/Team/Project.git");
  test::git(c.path, {"remote", "set-url", "origin", "git@example.invalid:team/project"});
  EXPECT_TRUE(origin_matches(c.path).value());
  test::git(c.path, {"remote", "set-url", "origin", "https://example.invalid/team/other.git"});
  EXPECT_FALSE(origin_matches(c.path).value());
  // The second URL does name the built-in origin, but with two values the answer is an error and
  // not a match on one of them.
  test::git(c.path, {"config", "--add", "remote.origin.url", "https://example.invalid/team/project.git"});
  auto two = origin_matches(c.path);
  ASSERT_FALSE(two);
  EXPECT_EQ(cause_of(two.error()), "several origin URLs are configured");
  // A clone without an origin is a plain false, whereas a path that holds no repository, as in the
  // last check, is an error.
  test::git(c.path, {"remote", "remove", "origin"});
  EXPECT_FALSE(origin_matches(c.path).value());
  EXPECT_TRUE(origin_matches(c.repos.root() / "nothing").error().is<errors::RepoNotFound>());
}

// Damages the registrations under worktrees/ in three ways. In each case the scan itself succeeds
// and still lists the sound worktrees; what it leaves out is told by the reason beside the list.
TEST(PolicyRegistrations, ListsTheMainWorktreeFirstAndRefusesWhatIsNotItsOwn) {
  Clone c;
  c.add_worktree("linked");
  auto listed = list_worktree_registrations(c.path, c.common);
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->reason);
  EXPECT_EQ(listed->worktrees, (std::vector<WorktreeRegistration>{c.main(), c.linked("linked")}));

  // A folder under worktrees/ that git does not list.
  fs::create_directories(c.common / "worktrees" / "half-added");
  listed = list_worktree_registrations(c.path, c.common);
  ASSERT_TRUE(listed);
  // The finding names the unlisted folder itself. GitOperation is one of the transient reasons, so
  // this state counts as passing.
  EXPECT_EQ(listed->reason, (PolicyFinding{R::GitOperation, {c.common / "worktrees" / "half-added"}}));
  fs::remove(c.common / "worktrees" / "half-added");

  // A registered path through a link.
  const std::string linked_gitdir = test::read_file(c.common / "worktrees" / "linked" / "gitdir");
  fs::create_directory_symlink(c.repos.root(), c.repos.root() / "via");
  // The gitdir file holds the path of the worktree's ".git". "via" links to the folder that
  // contains it, so the rewritten path still reaches the same worktree, only through a link.
  test::write_file(c.common / "worktrees" / "linked" / "gitdir", (c.repos.root() / "via" / "linked" / ".git").string() + "\n");
  listed = list_worktree_registrations(c.path, c.common);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->worktrees, std::vector<WorktreeRegistration>{c.main()});
  // The path reported is the link and not the worktree behind it, and the linked worktree is
  // missing from the list although its files are intact.
  EXPECT_EQ(listed->reason, (PolicyFinding{R::ReparsePoint, {c.repos.root() / "via"}}));
  // Putting the old path back makes "linked" a sound registration again, which the last case
  // relies on when it expects it in the list.
  test::write_file(c.common / "worktrees" / "linked" / "gitdir", linked_gitdir);

  // A registration that points at a worktree of another clone.
  const fs::path other = c.repos.second_clone("other");
  test::git(other, {"worktree", "add", "-q", "-b", "theirs", (c.repos.root() / "theirs").string()});
  c.add_worktree("mine");
  // "theirs" is a real worktree, but it belongs to the other clone. The finding names that
  // worktree's folder and not the registration "mine" that led to it.
  test::write_file(c.common / "worktrees" / "mine" / "gitdir", (canon(c.repos.root() / "theirs") / ".git").string() + "\n");
  listed = list_worktree_registrations(c.path, c.common);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->worktrees, (std::vector<WorktreeRegistration>{c.main(), c.linked("linked")}));
  EXPECT_EQ(listed->reason, (PolicyFinding{R::WorktreeUnavailable, {canon(c.repos.root() / "theirs")}}));
}

// Within one memo the scans ask git for each worktree's sparse-checkout path once; a worktree that
// comes back with another git directory is asked again.
TEST(PolicyRegistrations, SparsePathsAreAskedOncePerMemo) {
  Clone c;
  c.add_worktree("linked");
  test::GitStub stub;
  const auto scan = [&] {
    auto listed = list_worktree_registrations(c.path, c.common);
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->reason);
  };
  scan();
  scan();
  // The clone has two worktrees and each scan asks once for each of them, so two scans without a
  // memo make 4 calls.
  EXPECT_EQ(stub.calls_of("rev-parse").size(), 4u);
  {
    // The memo works by being alive: the scans take no argument for it. The first scan inside adds
    // 2 calls and the second none, which gives 6.
    SparsePathMemo memo;
    scan();
    scan();
    EXPECT_EQ(stub.calls_of("rev-parse").size(), 6u);
    test::git(c.path, {"worktree", "remove", "--force", (c.repos.root() / "linked").string()});
    // "main~0" names the commit of main and not the branch, so git checks it out detached and does
    // not mind where the branch itself is checked out.
    test::git(c.path, {"worktree", "add", "-q", (c.repos.root() / "linked").string(), "main~0"});
    // Adding the worktree again under its old name would bring back the same git directory.
    // Renaming that directory and pointing ".git" at it gives the old path a new git directory, so
    // only this worktree is asked again: 6 becomes 7.
    fs::rename(c.common / "worktrees" / "linked", c.common / "worktrees" / "moved");
    test::write_file(c.repos.root() / "linked" / ".git", "gitdir: " + (c.common / "worktrees" / "moved").string() + "\n");
    scan();
    EXPECT_EQ(stub.calls_of("rev-parse").size(), 7u);
  }
  // The memo ended with its block, so this scan asks for both worktrees again: 7 becomes 9.
  scan();
  EXPECT_EQ(stub.calls_of("rev-parse").size(), 9u);
}

TEST(PolicyIndexListings, FlagsUnmergedEntriesAndMalformedRecords) {
  Clone c;
  test::git(c.path, {"update-index", "--skip-worktree", "opencode.json"});
  test::git(c.path, {"update-index", "--assume-unchanged", "README.md"});
  auto all = list_index_flags(c.path, false);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 5u);
  auto own = list_index_flags(c.path, true);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->back(), (IndexFlagEntry{.tag = 'S', .path = "opencode.json"}));
  // With true, the skip-worktree flag on opencode.json is accepted as the policy's own; with false
  // it is foreign as well. The assume-unchanged flag on README.md is foreign either way.
  EXPECT_EQ(foreign_flag_paths(c.path, *all, true), std::vector<fs::path>{c.path / "README.md"});
  EXPECT_EQ(foreign_flag_paths(c.path, *all, false), (std::vector<fs::path>{c.path / "README.md", c.path / "opencode.json"}));

  // Three stages of one conflicted file are one path.
  test::git(c.path, {"checkout", "-q", "-b", "side"});
  test::commit_file(c.path, "x.txt", "side\n", "side");
  test::git(c.path, {"checkout", "-q", "main"});
  test::commit_file(c.path, "x.txt", "main\n", "main");
  // Both branches commit different content to x.txt, so this merge stops with a conflict and
  // leaves several index entries for that one path.
  test::run({"git", "-C", c.path.string(), "merge", "-q", "side"});
  EXPECT_EQ(unmerged_paths(c.path).value(), std::vector<fs::path>{c.path / "x.txt"});

  test::GitStub stub;
  // Seven bytes with two records: "H a" is well formed, but "Hx" has no space between tag and
  // path. One bad record fails the whole listing; the good one is not returned on its own.
  stub.reply("ls-files", 1, 0, "", std::string("H a\0Hx\0", 7));
  auto bad = list_index_flags(c.path, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), errors::CoreError(errors::GitFailed{.command = "ls-files -v -z", .stderr_ = "unexpected ls-files output"}));
}

}  // namespace
}  // namespace policy_overrides
