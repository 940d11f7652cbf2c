/*
 * Runs whole apply and restore calls on real git clones and compares the outcome with what is left
 * behind: protected files, index flags, configuration, policy record and recovery index. Every
 * test builds its own clones, and the calls within a test build on each other, so their order
 * matters. Fault points are the way into the middle of a call: a hook can list them, throw to
 * imitate a crash, or change a file between two steps. The following call then has to finish or
 * refuse from what it finds on disk.
 */
#include "core/policy_overrides/apply.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/policy_overrides/apply_fixture.h"
#include "core/policy_overrides/fault_points.h"
#include "core/policy_overrides/git_config.h"
#include "core/policy_overrides/recovery_index.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace policy_overrides {
namespace {

namespace fs = std::filesystem;
using R = PolicyBlockReason;
using S = PolicyState;
using test_support::applied_outcome;
using test_support::ApplyClone;
using test_support::canon;
using test_support::inactive_outcome;
using test_support::outcome;

// A hook for the scope of a test.
struct Hook {
  explicit Hook(std::function<void(std::string_view)> h) { set_fault_hook_for_tests(std::move(h)); }
  // The hook is cleared, not set back to an earlier one, so two Hook objects must not overlap.
  ~Hook() { set_fault_hook_for_tests({}); }
};

// Stands for a crash: the call unwinds at the named point, leaving what was written.
struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};
// `nth` counts from 1 and counts matching names alone: with two planned worktrees, "pattern" and 2
// would stop after the first pattern file is written and before the second. A point that is not
// reached that often fails the test, as nothing is thrown.
void interrupt_at(const ApplyClone& c, bool apply, std::string_view point, int nth = 1) {
  int seen = 0;
  Hook hook([&](std::string_view name) {
    if (name == point && ++seen == nth) throw Interrupted();
  });
  EXPECT_THROW((void)c.run(apply), Interrupted) << point;
}

// An empty list shows that the call passed no fault point, which is how the tests tell that it
// started none of the marked steps.
std::vector<std::string> points_of(const ApplyClone& c, bool apply, PolicyOutcome expected) {
  std::vector<std::string> points;
  Hook hook([&](std::string_view name) { points.emplace_back(name); });
  EXPECT_EQ(c.call(apply), expected);
  return points;
}

bool present(const fs::path& p) {
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link left behind still counts as
  // present.
  return fs::exists(fs::symlink_status(p, ec));
}

TEST(PolicyApply, AppliesToEveryWorktreeAndRestoresEverything) {
  ApplyClone c;
  const std::string config_before = c.local_config();
  const std::string main_status = ApplyClone::status(c.path), linked_status = ApplyClone::status(c.linked_wt.path);
  const auto files_before = c.protected_contents();

  EXPECT_EQ(c.call(true), applied_outcome());
  for (const WorktreeRegistration& w : c.worktrees()) {
    for (std::string_view f : kProtectedFiles) EXPECT_FALSE(present(w.path / f)) << w.path / f;
    EXPECT_EQ(test::read_file(w.sparse_file), MANAGED_SPARSE_PATTERN);
    // S is git's tag for a skip-worktree entry, one letter for each of the four protected files;
    // H, expected after the restore, is a plain tracked entry.
    EXPECT_EQ(ApplyClone::protected_tags(w.path), "SSSS");
  }
  EXPECT_EQ(local_config_value(c.path, "core.sparseCheckout").value(), "true");
  EXPECT_EQ(local_config_value(c.path, "core.sparseCheckoutCone").value(), "false");
  PolicyRecord expected = c.record(WorktreeStage::Applied, PolicyPhase::Applied);
  // The record made by the fixture covers the main worktree, so the linked one is appended behind
  // it, in the order of the registrations.
  expected.worktrees.push_back({.git_dir = c.linked_wt.git_dir, .path = c.linked_wt.path,
                                .stage = WorktreeStage::Applied, .had_pattern = true, .owns_skip = true});
  EXPECT_EQ(c.stored(), expected);
  EXPECT_EQ(c.entries(), (std::vector<RecoveryEntry>{{c.path, RecoveryStage::Owned}}));

  // Applied already: nothing is written, from either worktree.
  const std::string record_text = test::read_file(c.record_file);
  // This is the short way out for an applied clone. The second call enters through the linked
  // worktree and must find the same record, and the text comparison would notice even a rewrite
  // with equal values.
  EXPECT_EQ(points_of(c, true, applied_outcome()), std::vector<std::string>{});
  EXPECT_EQ(c.call(true, c.linked_wt.path), applied_outcome());
  EXPECT_EQ(test::read_file(c.record_file), record_text);

  EXPECT_EQ(c.call(false), inactive_outcome());
  EXPECT_EQ(c.protected_contents(), files_before);
  // Both sparse checkout settings have to be gone again, not merely switched off, or the listing
  // would differ.
  EXPECT_EQ(c.local_config(), config_before);
  EXPECT_EQ(ApplyClone::status(c.path), main_status);
  EXPECT_EQ(ApplyClone::status(c.linked_wt.path), linked_status);
  EXPECT_FALSE(present(c.record_file));
  // The index file remains as an empty list; the policy record is the one that is deleted.
  EXPECT_EQ(test::read_file(c.index), "[]");
  for (const WorktreeRegistration& w : c.worktrees()) {
    EXPECT_FALSE(present(w.sparse_file));
    EXPECT_EQ(ApplyClone::protected_tags(w.path), "HHHH");
  }
  EXPECT_EQ(points_of(c, false, inactive_outcome()), std::vector<std::string>{});
}

TEST(PolicyApply, TheClonesOwnSparseCheckoutBlocksWithNothingWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> git;
  };
  // The effective value counts, so a global setting blocks just like a local one. Per-worktree
  // configuration blocks too, since a worktree could then override the settings shared by the
  // clone.
  const Case cases[] = {
      {"local sparse checkout", {"config", "--local", "core.sparseCheckout", "true"}},
      {"global sparse checkout", {"config", "--global", "core.sparseCheckout", "true"}},
      {"per-worktree configuration", {"config", "--local", "extensions.worktreeConfig", "true"}},
  };
  for (const Case& k : cases) {
    ApplyClone c;
    std::vector<std::string> argv = {"git", "-C", c.path.string()};
    argv.insert(argv.end(), k.git.begin(), k.git.end());
    ASSERT_EQ(test::run(argv).exit_code, 0) << k.name;
    EXPECT_EQ(points_of(c, true, outcome(S::Blocked, R::ForeignSparseCheckout, {c.path})), std::vector<std::string>{})
        << k.name;
    // The refusal comes before the recovery index and the record are first written, so there is
    // nothing to restore afterwards.
    EXPECT_FALSE(present(c.index)) << k.name;
    EXPECT_FALSE(present(c.record_file)) << k.name;
  }
}

TEST(PolicyApply, AChangedOrUntrackedProtectedFileBlocksAndStaysByteForByte) {
  ApplyClone c;
  const fs::path modified = c.linked_wt.path / ".codex/config.toml";
  // The CRLF and the missing final newline would expose any rewriting of the file that normalises
  // line ends.
  test::write_file(modified, "the user's own\r\nsettings");
  // --cached takes the file out of the index but leaves it in the folder, so after the commit it
  // is an untracked file under a protected name.
  test::git(c.path, {"rm", "-q", "--cached", "opencode.json"});
  test::git(c.path, {"commit", "-q", "-m", "untrack"});
  test::write_file(c.path / "opencode.json", "untracked\n");
  // Repeating the call shows that a refusal leaves nothing behind that changes the next answer.
  for (int i = 0; i < 5; ++i) {
    const PolicyOutcome o = c.call(true);
    EXPECT_EQ(o.state, S::Blocked);
    EXPECT_EQ(o.reason, R::PolicyChanges);
    // Findings of both worktrees arrive in one outcome, the main worktree's path first, although
    // each has a different cause: untracked in one, modified in the other.
    EXPECT_EQ(o.paths, (std::vector<fs::path>{c.path / "opencode.json", modified}));
  }
  EXPECT_EQ(test::read_file(modified), "the user's own\r\nsettings");
  EXPECT_EQ(test::read_file(c.path / "opencode.json"), "untracked\n");
  EXPECT_FALSE(present(c.record_file));
}

TEST(PolicyApply, AnEditBetweenTheCheckAndTheReapplyIsKept) {
  ApplyClone c;
  const fs::path file = c.path / "opencode.json";
  {
    // The "reapply" point lies after the worktree check and before git runs, so the edit slips
    // past the check. Git then keeps the changed file, and the verification after the reapply
    // reports it.
    Hook hook([&](std::string_view name) {
      if (name == "reapply" && test::read_file(file) != "edited\n") test::write_file(file, "edited\n");
    });
    EXPECT_EQ(c.call(true), outcome(S::Blocked, R::PolicyChanges, {file}));
  }
  EXPECT_EQ(test::read_file(file), "edited\n");
  EXPECT_FALSE(present(c.path / ".claude/settings.json"));  // the others are hidden
  EXPECT_EQ(c.call(true), outcome(S::Blocked, R::PolicyChanges, {file}));
  EXPECT_EQ(test::read_file(file), "edited\n");
  // Back at its committed content the file no longer counts as changed. The main worktree is still
  // recorded as Reapplying, so this call simply tries it again.
  test::write_file(file, "policy opencode.json\n");
  EXPECT_EQ(c.call(true), applied_outcome());
  EXPECT_FALSE(present(file));
}

TEST(PolicyApply, ConfigurationChangedAfterApply) {
  ApplyClone c;
  const std::string config_before = c.local_config();
  ASSERT_EQ(c.call(true), applied_outcome());
  // The global setting did not exist when the policy was applied. Both directions now stop for the
  // same reason, Blocked for apply and Pending for restore.
  test::git(c.path, {"config", "--global", "core.sparseCheckout", "true"});
  EXPECT_EQ(c.call(true), outcome(S::Blocked, R::ConfigurationChanged, {c.common}));
  EXPECT_EQ(c.call(false), outcome(S::Pending, R::ConfigurationChanged, {c.common}));
  // The refused restore has not recorded a start: the phase would be Restoring otherwise, and a
  // later apply would have to finish the restoration first.
  EXPECT_EQ(c.stored()->phase, PolicyPhase::Applied);
  test::git(c.path, {"config", "--global", "--unset", "core.sparseCheckout"});
  EXPECT_EQ(c.call(false), inactive_outcome());
  EXPECT_EQ(c.local_config(), config_before);
}

TEST(PolicyApply, EntryRefusesMissingAndLinkedPaths) {
  ApplyClone c(false);
  EXPECT_EQ(c.call(true, c.path / "missing"), outcome(S::Pending, R::WorktreeUnavailable, {c.path / "missing"}));
  const fs::path link = c.repos.root() / "link";
  fs::create_directory_symlink(c.path, link);
  // The path in the outcome is the link itself, not the longer path that was passed, so the user
  // sees which component is the obstacle.
  EXPECT_EQ(c.call(true, link / "sub"), outcome(S::Pending, R::ReparsePoint, {link}));
  EXPECT_FALSE(present(c.index));
}

TEST(PolicyApply, DispatchOnTheRecoveryIndex) {
  auto write_index = [](const ApplyClone& c, RecoveryStage stage) {
    // An ASSERT leaves the lambda and not the test, so after a failed write the test still goes
    // on.
    ASSERT_TRUE(write_recovery_index(c.index, {{c.path, stage}}, true));
  };
  auto error_cause = [](const errors::Result<PolicyOutcome>& r) {
    if (r) return std::string("no error");
    // Path and cause are joined into one string to compare; another kind of error yields its debug
    // text, which shows up in the failure message.
    const auto* e = r.error().get<errors::PolicyOverrideInvalid>();
    return e ? e->path.string() + ": " + e->cause : errors::debug_core_error(r.error());
  };
  {  // Nothing listed and restore wanted: nothing to do, nothing written.
    ApplyClone c(false);
    EXPECT_EQ(points_of(c, false, inactive_outcome()), std::vector<std::string>{});
    EXPECT_FALSE(present(c.index));
  }
  {  // A record without an entry.
    ApplyClone c(false);
    // A record that the recovery index does not know is an error and not an outcome, even though
    // the record itself is in its first, untouched state.
    ASSERT_TRUE(write_policy_record(c.record_file, c.record(WorktreeStage::Planned, PolicyPhase::Applying, false, false), false));
    EXPECT_EQ(error_cause(c.run(true)), c.record_file.string() + ": the policy record has no recovery index entry");
  }
  {  // Preparing without a record: restore drops the entry, apply prepares and keeps the one entry.
    ApplyClone c(false);
    write_index(c, RecoveryStage::Preparing);
    EXPECT_EQ(c.call(false), inactive_outcome());
    EXPECT_EQ(test::read_file(c.index), "[]");
    write_index(c, RecoveryStage::Preparing);
    // The entry left by the interrupted preparation is reused: a single Owned entry remains, not a
    // second one beside it.
    EXPECT_EQ(c.call(true), applied_outcome());
    EXPECT_EQ(c.entries(), (std::vector<RecoveryEntry>{{c.path, RecoveryStage::Owned}}));
  }
  {  // Owned without a record.
    ApplyClone c(false);
    write_index(c, RecoveryStage::Owned);
    EXPECT_EQ(error_cause(c.run(false)), c.record_file.string() + ": the policy record is missing");
  }
  {  // Retiring: without a record, and with a fully cleaned one, the entry goes; otherwise inconsistent.
    ApplyClone c(false);
    write_index(c, RecoveryStage::Retiring);
    // Apply was asked for, yet the answer is inactive: the call used itself up on retiring the old
    // entry, and the caller has to call once more to apply.
    EXPECT_EQ(c.call(true), inactive_outcome());
    EXPECT_EQ(test::read_file(c.index), "[]");
    write_index(c, RecoveryStage::Retiring);
    ASSERT_TRUE(write_policy_record(c.record_file, c.record(WorktreeStage::Cleaned, PolicyPhase::Restoring), false));
    EXPECT_EQ(c.call(true), inactive_outcome());
    EXPECT_FALSE(present(c.record_file));
    EXPECT_EQ(test::read_file(c.index), "[]");
    write_index(c, RecoveryStage::Retiring);
    // Cleaning instead of Cleaned means that a worktree still has work left, which contradicts an
    // entry that is already retiring.
    ASSERT_TRUE(write_policy_record(c.record_file, c.record(WorktreeStage::Cleaning, PolicyPhase::Restoring), false));
    EXPECT_EQ(error_cause(c.run(false)), c.record_file.string() + ": the recovery state is inconsistent");
  }
  {  // Preparing with the untouched record: marked owned and applied; a touched one is inconsistent.
    ApplyClone c(false);
    write_index(c, RecoveryStage::Preparing);
    // This is the state after a crash between writing the first record and marking its entry
    // Owned.
    ASSERT_TRUE(write_policy_record(c.record_file, c.record(WorktreeStage::Planned, PolicyPhase::Applying, false, false), false));
    EXPECT_EQ(c.call(true), applied_outcome());
    EXPECT_EQ(c.entries(), (std::vector<RecoveryEntry>{{c.path, RecoveryStage::Owned}}));
    ASSERT_EQ(c.call(false), inactive_outcome());
    write_index(c, RecoveryStage::Preparing);
    // The pattern file really exists here, so disk and record agree; the error comes from the
    // record having moved past Planned while the entry still says Preparing.
    test::write_file(c.main().sparse_file, std::string(MANAGED_SPARSE_PATTERN));
    ASSERT_TRUE(write_policy_record(c.record_file, c.record(WorktreeStage::PatternReady, PolicyPhase::Applying, true, false), false));
    EXPECT_EQ(error_cause(c.run(true)), c.record_file.string() + ": the preparation state is inconsistent");
  }
}

TEST(PolicyApply, AMovedCloneIsRehomedAndACopyIsRefused) {
  ApplyClone c;
  ASSERT_EQ(c.call(true), applied_outcome());

  const fs::path copy = c.repos.root() / "copy";
  // The copy brings the record along, and that record names the original folder, which still
  // exists. That makes it a copy and not a moved clone.
  ASSERT_EQ(test::run({"cp", "-a", c.path.string(), copy.string()}).exit_code, 0);
  auto copied = c.run(true, copy);
  ASSERT_FALSE(copied);
  const auto* e = copied.error().get<errors::PolicyOverrideInvalid>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->path, copy);
  EXPECT_EQ(e->cause, "the policy record belongs to the clone at " + c.path.string());
  fs::remove_all(copy);

  const fs::path moved = c.repos.root() / "moved";
  fs::rename(c.path, moved);
  // The linked worktree refers to its git directory by absolute path, which the rename broke; git
  // has to repair that link before the worktree can be used again.
  test::git(moved, {"worktree", "repair", c.linked_wt.path.string()});
  EXPECT_EQ(c.call(true, moved), applied_outcome());
  // The fixture's own path, common directory and record path still name the old folder, so the
  // record is read through the new one.
  auto record = read_policy_record(moved / ".git" / kPolicyRecordFile);
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->repo_path, moved);
  EXPECT_EQ((*record)->common_dir, moved / ".git");
  ASSERT_EQ((*record)->worktrees.size(), 2u);
  EXPECT_EQ((*record)->worktrees[0].git_dir, moved / ".git");
  EXPECT_EQ((*record)->worktrees[1].git_dir, moved / ".git/worktrees/linked");
  // The linked folder itself did not move: its path stays, while its git directory changed along
  // with the clone.
  EXPECT_EQ((*record)->worktrees[1].path, c.linked_wt.path);
  EXPECT_EQ(c.entries(), (std::vector<RecoveryEntry>{{moved, RecoveryStage::Owned}}));
  EXPECT_EQ(c.call(false, moved), inactive_outcome());
  EXPECT_EQ(test::read_file(c.index), "[]");
}

TEST(PolicyApply, LinkedWorktreesAddedAndRemovedAfterApply) {
  ApplyClone c;
  ASSERT_EQ(c.call(true), applied_outcome());

  // Added by git, which copies the sparse-checkout file: applied as it stands.
  const WorktreeRegistration third = c.add_worktree("third");
  EXPECT_EQ(test::read_file(third.sparse_file), MANAGED_SPARSE_PATTERN);
  EXPECT_EQ(c.call(true), applied_outcome());
  EXPECT_EQ(c.stored()->worktrees.at(2),
            (ManagedWorktree{.git_dir = third.git_dir, .path = third.path, .stage = WorktreeStage::Applied,
                             .had_pattern = true, .owns_skip = true}));
  test::git(c.path, {"worktree", "remove", third.path.string()});
  EXPECT_EQ(c.call(true), applied_outcome());

  // Added without a sparse-checkout file: the phase goes back to applying, then the same call
  // applies it.
  test::git(c.path, {"-c", "core.sparseCheckout=false", "worktree", "add", "-q", "-b", "second",
                     (c.repos.root() / "second").string()});
  const WorktreeRegistration second = c.linked("second");
  std::optional<PolicyRecord> seen;
  {
    Hook hook([&](std::string_view name) {
      // The first "pattern" point comes before the file is written, so the captured record shows
      // the new worktree as just added: planned, with neither flag set.
      if (name == "pattern" && !seen) seen = c.stored();
    });
    EXPECT_EQ(c.call(true), applied_outcome());
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->phase, PolicyPhase::Applying);
  ASSERT_EQ(seen->worktrees.size(), 3u);
  EXPECT_EQ(seen->worktrees[2], (ManagedWorktree{.git_dir = second.git_dir, .path = second.path}));
  EXPECT_EQ(ApplyClone::protected_tags(second.path), "SSSS");
  EXPECT_EQ(c.stored()->phase, PolicyPhase::Applied);

  // Removed with its git directory: the entry is dropped.
  test::git(c.path, {"worktree", "remove", second.path.string()});
  EXPECT_EQ(c.call(true), applied_outcome());
  EXPECT_EQ(c.stored()->worktrees.size(), 2u);

  // The folder gone while git still lists it: unavailable until it is pruned.
  fs::remove_all(c.linked_wt.path);
  EXPECT_EQ(c.call(true), outcome(S::Pending, R::WorktreeUnavailable, {c.linked_wt.path}));
  test::git(c.path, {"worktree", "prune"});
  EXPECT_EQ(c.call(true), applied_outcome());
  EXPECT_EQ(c.stored()->worktrees.size(), 1u);
}

TEST(PolicyApply, ARestorationOnceStartedIsFinishedBeforeApplyingAgain) {
  ApplyClone c;
  const std::string config_before = c.local_config();
  ASSERT_EQ(c.call(true), applied_outcome());
  // The interruption comes after Restoring was recorded, so the next call has to go on in that
  // direction even though it asks for apply.
  interrupt_at(c, false, "restore_reapply");
  ASSERT_EQ(c.stored()->phase, PolicyPhase::Restoring);
  EXPECT_EQ(c.call(true), inactive_outcome());
  EXPECT_FALSE(present(c.record_file));
  EXPECT_EQ(c.local_config(), config_before);
  // The inactive answer above was the end of the old record; this second call starts a new one.
  EXPECT_EQ(c.call(true), applied_outcome());
}

TEST(PolicyRestore, AWorktreeThatNeverHadAPatternGetsTheNeutralOneWithoutReapply) {
  ApplyClone c;
  // The point lies before the first pattern file is written, so both worktrees are still Planned
  // and hold no sparse-checkout file.
  interrupt_at(c, true, "pattern");  // the record is written, no worktree touched
  const std::vector<std::string> points = points_of(c, false, inactive_outcome());
  // Both worktrees get the neutral pattern and lose it again, two points of each kind. No reapply
  // is needed because no protected file was ever hidden.
  EXPECT_EQ(std::count(points.begin(), points.end(), "neutral"), 2);
  EXPECT_EQ(std::count(points.begin(), points.end(), "restore_reapply"), 0);
  EXPECT_EQ(std::count(points.begin(), points.end(), "remove_pattern"), 2);
  for (const WorktreeRegistration& w : c.worktrees()) EXPECT_FALSE(present(w.sparse_file));
}

TEST(PolicyRestore, ASparseFileRemovedDuringTheRestorationWaitsUntilItIsBack) {
  ApplyClone c;
  ASSERT_EQ(c.call(true), applied_outcome());
  interrupt_at(c, false, "neutral");
  fs::remove(c.main().sparse_file);
  // The second round shows that waiting is stable: the missing file is not taken for finished work
  // on a later call.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(c.call(false), outcome(S::Pending, R::PatternChanged, {c.main().sparse_file}));
  test::write_file(c.main().sparse_file, std::string(MANAGED_SPARSE_PATTERN));
  EXPECT_EQ(c.call(false), inactive_outcome());
}

TEST(PolicyRestore, AFlagLeftOnAProtectedFileAfterTheReapplyIsReported) {
  ApplyClone c;
  ASSERT_EQ(c.call(true), applied_outcome());
  {
    Hook hook([&](std::string_view name) {
      // README.md gets the same flag but is not a protected file, so the outcome must name
      // opencode.json alone.
      if (name == "restore_reapply") test::git(c.path, {"update-index", "--assume-unchanged", "README.md", "opencode.json"});
    });
    EXPECT_EQ(c.call(false), outcome(S::Pending, R::PolicyChanges, {c.path / "opencode.json"}));
  }
  test::git(c.path, {"update-index", "--no-assume-unchanged", "README.md", "opencode.json"});
  // With the flag cleared, the next call finishes the restoration from the record the pending one
  // left behind.
  EXPECT_EQ(c.call(false), inactive_outcome());
  EXPECT_EQ(ApplyClone::protected_tags(c.path), "HHHH");
}

}  // namespace
}  // namespace policy_overrides
