/*
 * Checks how clones are planned and decided, using git clones made for the test. The fixture
 * points LOCALAPPDATA at a temporary folder, where the tests write a settings file and in some
 * cases a recovery index. Several tests load the plan through clones() and then put the same
 * candidate to decide(), so that the plan and the direct decision are held against each other.
 * Where a test sets KORVANE_POLICY_ORIGIN_URL, that settles which origin counts as the policy
 * origin.
 */
#include "desktop/policy_overrides/inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/policy_overrides/apply_fixture.h"
#include "core/policy_overrides/recovery_index.h"
#include "core/state/storage.h"
#include "desktop/policy_overrides/reconcile.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace po = policy_overrides;
using app::policy_overrides::CloneAction;
using app::policy_overrides::PlannedClone;
using app::policy_overrides::ReconcileCandidate;
using po::test_support::canon;

using policy_overrides::test_support::repo_entry;

class ReconcileInputs : public ::testing::Test {
 protected:
  test::TempDir local;
  // Members are built in this order: the folder exists before the variable names it, and both
  // expected paths are derived from it.
  test::ScopedEnv env{"LOCALAPPDATA", local.path().c_str()};
  fs::path state_file = local / "KorvaneManager" / "state.yaml";
  fs::path index = local / "KorvaneManager" / "policy-overrides-recovery.json";

  void SetUp() override { fs::create_directories(state_file.parent_path()); }

  // A failed ASSERT_TRUE in here ends this helper only, not the calling test.
  void settings(std::vector<state::RepoEntry> repos, bool enabled = true) {
    auto s = state::default_app_state();
    s.repos = std::move(repos);
    s.policy_overrides_enabled = enabled;
    ASSERT_TRUE(state::write_state_file(state_file, s));
  }
  // A failed load is recorded as a test failure before the empty list is returned, so a test that
  // expects no clones still fails.
  std::vector<PlannedClone> clones() {
    auto in = app::policy_overrides::load_reconcile_inputs();
    EXPECT_TRUE(in) << errors::debug_core_error(in.error());
    if (!in) return {};
    EXPECT_EQ(in->state_path, state_file);
    EXPECT_EQ(in->recovery_index_path, index);
    return in->clones;
  }
  CloneAction decide(const ReconcileCandidate& c, bool enabled, const std::vector<state::RepoEntry>& repos) {
    auto a = app::policy_overrides::decide_clone_action(c, enabled,
                                                        app::policy_overrides::registered_paths_by_clone(repos), index);
    EXPECT_TRUE(a) << errors::debug_core_error(a.error());
    return a ? *a : CloneAction::LeaveAlone;
  }
};

TEST_F(ReconcileInputs, RecoveryOnlyCloneIsVisitedAndRestoredThenNoLongerACandidate) {
  po::test_support::ApplyClone c(false);
  // Taken before the overrides are applied, to show after the restoration that the contents are
  // back to exactly this.
  const auto hidden = c.protected_contents();
  ASSERT_EQ(po::apply_policy_overrides(c.path, true, index), po::test_support::applied_outcome());
  settings({});

  auto found = clones();
  ASSERT_EQ(found.size(), 1u);
  const ReconcileCandidate expected{.path = c.path, .repo_name = std::nullopt, .in_recovery = true};
  EXPECT_EQ(found[0], (PlannedClone{.candidate = expected, .lock_paths = {c.path}}));
  EXPECT_EQ(decide(expected, true, {}), CloneAction::Restore);

  const auto result = app::policy_overrides::reconcile_clone(expected, found[0].lock_paths, state_file, index);
  EXPECT_EQ(result, app::policy_overrides::CloneResult(po::test_support::inactive_outcome()));
  EXPECT_EQ(c.protected_contents(), hidden);
  // With no repository in the settings, the index was the one source of this candidate, so an
  // empty plan means the restoration took the clone off it.
  EXPECT_TRUE(clones().empty());
}

TEST_F(ReconcileInputs, DeletedRecoveryCloneIsRestored) {
  // This folder is never created, so its path cannot be resolved and the lock path is the one
  // given.
  const fs::path gone = local / "gone";
  ASSERT_TRUE(po::write_recovery_index(index, {{.path = gone, .stage = po::RecoveryStage::Owned}}, true));
  settings({});
  auto found = clones();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].candidate, (ReconcileCandidate{.path = gone, .repo_name = std::nullopt, .in_recovery = true}));
  EXPECT_EQ(found[0].lock_paths, std::vector<fs::path>{gone});
  EXPECT_EQ(decide(found[0].candidate, true, {}), CloneAction::Restore);
}

TEST_F(ReconcileInputs, MainAndLinkedWorktreeOfOneCloneAreOneCandidate) {
  po::test_support::ApplyClone c;
  // Both entries share one clone key. The later one, linked, gives the path and the name, while
  // the locks cover both worktrees.
  const std::vector<state::RepoEntry> repos = {repo_entry("main", c.path), repo_entry("linked", c.linked_wt.path)};
  settings(repos);
  EXPECT_EQ(app::policy_overrides::clone_key(c.linked_wt.path), app::policy_overrides::clone_key(c.path));

  auto found = clones();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].candidate,
            (ReconcileCandidate{.path = c.linked_wt.path, .repo_name = "linked", .in_recovery = false}));
  std::vector<fs::path> both = {canon(c.path), canon(c.linked_wt.path)};
  std::ranges::sort(both);
  EXPECT_EQ(found[0].lock_paths, both);
  EXPECT_EQ(decide(found[0].candidate, true, repos), CloneAction::Apply);
}

TEST_F(ReconcileInputs, ForeignOriginIsLeftAloneUnlessItStillHasARecord) {
  po::test_support::ApplyClone marked(false);
  // Applied under another recovery index: the record stays, this data folder's index knows nothing.
  ASSERT_EQ(marked.call(true), po::test_support::applied_outcome());
  test::RemoteRepos plain;
  // Set after the overrides were applied. From here on neither origin matches and the decision
  // rests on the record: marked has one and is restored, plain has none and drops out of the plan.
  test::ScopedEnv foreign("KORVANE_POLICY_ORIGIN_URL", "https://example.invalid/policy.git");
  const std::vector<state::RepoEntry> repos = {repo_entry("marked", marked.path), repo_entry("plain", plain.clone())};
  settings(repos);

  auto found = clones();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].candidate, (ReconcileCandidate{.path = marked.path, .repo_name = "marked", .in_recovery = false}));
  EXPECT_EQ(decide(found[0].candidate, true, repos), CloneAction::Restore);
  EXPECT_EQ(decide({.path = plain.clone(), .repo_name = "plain"}, true, repos), CloneAction::LeaveAlone);
}

TEST_F(ReconcileInputs, DisabledFeatureRestoresMatchingClones) {
  po::test_support::ApplyClone c(false);
  const std::vector<state::RepoEntry> repos = {repo_entry("a", c.path)};
  settings(repos, false);
  auto found = clones();
  ASSERT_EQ(found.size(), 1u);
  // The clone is registered and its origin matches, so the flag alone turns Restore into Apply.
  EXPECT_EQ(decide(found[0].candidate, false, repos), CloneAction::Restore);
  EXPECT_EQ(decide(found[0].candidate, true, repos), CloneAction::Apply);
  // Not registered (known from the recovery index only): restored even with the feature on.
  EXPECT_EQ(decide({.path = c.path, .repo_name = "a", .in_recovery = true}, true, {}), CloneAction::Restore);
}

TEST_F(ReconcileInputs, UnreadableOriginIsLeftAloneAndWarnedOnce) {
  test::RemoteRepos r;
  // A second URL for origin makes the origin check fail instead of merely not matching, and the
  // failure is what leads to the warning.
  test::git(r.clone(), {"config", "--add", "remote.origin.url", "https://example.invalid/second.git"});
  test::ScopedEnv origin("KORVANE_POLICY_ORIGIN_URL", r.origin().c_str());
  settings({repo_entry("two-origins", r.clone())});
  test::LogCapture log;
  // Each pass decides again and meets the same error: the clone has to stay out of the plan every
  // time, while the text is logged once.
  for (int pass = 0; pass < 3; ++pass) EXPECT_TRUE(clones().empty());
  const std::string text = log.text();
  const std::string line = "policy overrides: unmanaged clone left alone at " + r.clone().string() + ": ";
  const auto first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
  EXPECT_NE(text.find("several origin URLs are configured"), std::string::npos) << text;
}

TEST_F(ReconcileInputs, RegisteredClonesFirstEachGroupByPath) {
  test::RemoteRepos r;
  test::ScopedEnv origin("KORVANE_POLICY_ORIGIN_URL", r.origin().c_str());
  // b is cloned and registered before a, so the expected a, b cannot come from either of those
  // orders.
  const fs::path b = r.second_clone("b"), a = r.second_clone("a");
  // Sorts before every registered path, yet comes last.
  const fs::path gone = "/0-korvane-policy-gone";
  ASSERT_TRUE(po::write_recovery_index(index, {{.path = gone, .stage = po::RecoveryStage::Owned}}, true));
  settings({repo_entry("b", b), repo_entry("a", a)});
  std::vector<fs::path> order;
  for (const PlannedClone& c : clones()) order.push_back(c.candidate.path);
  EXPECT_EQ(order, (std::vector<fs::path>{a, b, gone}));
}

TEST_F(ReconcileInputs, PathsDifferingOnlyInCaseAreTwoClones) {
  test::RemoteRepos r;
  test::ScopedEnv origin("KORVANE_POLICY_ORIGIN_URL", r.origin().c_str());
  const fs::path upper = r.second_clone("Repo"), lower = r.second_clone("repo");
  EXPECT_NE(app::policy_overrides::clone_key(upper), app::policy_overrides::clone_key(lower));
  settings({repo_entry("upper", upper), repo_entry("lower", lower)});
  auto found = clones();
  ASSERT_EQ(found.size(), 2u);
  // Capital R (0x52) sorts before small r (0x72), which fixes the order of the two.
  EXPECT_EQ(found[0].candidate.path, upper);
  EXPECT_EQ(found[1].candidate.path, lower);
  // The lower-case path would show up here too if both clones had one key.
  EXPECT_EQ(found[0].lock_paths, std::vector<fs::path>{canon(upper)});
}

}  // namespace
