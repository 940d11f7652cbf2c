/*
 * Applies the policy to a real clone with a linked worktree, then disturbs one condition at a time
 * and checks which hidden files the inspection still reports. The answer is either the full set,
 * the empty set or, when single files differ, the rest of the set. Most disturbances are undone
 * and the full set is checked again, which ties the empty answer to that one change. The last test
 * follows the result into the dirty counts that depend on it.
 */
#include "core/policy_overrides/inspection.h"

#include <gtest/gtest.h>

#include "core/git/libgit2.h"
#include "core/listing/status.h"
#include "core/policy_overrides/apply_fixture.h"
#include "core/workflows/dirty_summary.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace policy_overrides {
namespace {

namespace fs = std::filesystem;
using test_support::ApplyClone;
using Names = std::set<std::string>;

const Names kAll = {".claude/settings.json", ".codex/config.toml", ".codex/rules/default.rules", "opencode.json"};

// A folder that does not open gives a name that is in no expected set, so the failure cannot pass
// for the empty answer that many of these tests want.
Names inspect_at(const fs::path& folder) {
  auto repo = git::open(folder);
  EXPECT_TRUE(repo) << folder;
  return repo ? inspect_worktree_policy(**repo) : Names{"<unopened>"};
}

// A clone on which the policy has already been applied, with the result checked in the
// constructor, so each test starts from files that are really hidden.
struct Applied : ApplyClone {
  Applied() { EXPECT_EQ(call(true).state, PolicyState::Applied); }
  // Changes a copy of the stored record and writes it back, leaving the worktrees and git's
  // configuration alone. The record can so be made to disagree with what is on disk.
  void set_record(const std::function<void(PolicyRecord&)>& change) {
    PolicyRecord r = *stored();
    change(r);
    ASSERT_TRUE(write_policy_record(record_file, r, true));
  }
};

TEST(PolicyInspection, AppliedWorktreesEachAgainstTheirOwnEntry) {
  Applied c;
  EXPECT_EQ(inspect_at(c.path), kAll);
  EXPECT_EQ(inspect_at(c.linked_wt.path), kAll);
  // The phase of the whole record moves to Applying, but the main worktree's entry is still
  // Applied and keeps its full set. Only the linked worktree, whose own stage changed, loses its
  // answer.
  c.set_record([](PolicyRecord& r) {
    r.phase = PolicyPhase::Applying;
    r.worktrees[1].stage = WorktreeStage::Reapplying;
  });
  EXPECT_EQ(inspect_at(c.path), kAll);
  EXPECT_EQ(inspect_at(c.linked_wt.path), Names{});
  // The reverse: the linked entry is Applied again, while the main one has neither the stage nor
  // the ownership of the skip flags that the inspection asks for.
  c.set_record([](PolicyRecord& r) {
    r.worktrees[1].stage = WorktreeStage::Applied;
    r.worktrees[0].owns_skip = false;
    r.worktrees[0].stage = WorktreeStage::Restoring;
    r.phase = PolicyPhase::Restoring;
  });
  EXPECT_EQ(inspect_at(c.path), Names{});
  EXPECT_EQ(inspect_at(c.linked_wt.path), kAll);
}

// The cases share one clone and run in order, so each undo has to restore exactly what its change
// disturbed before the next case begins.
TEST(PolicyInspection, AnyDoubtGivesTheEmptySet) {
  struct Case {
    const char* name;
    std::function<void(Applied&)> change, undo;
  };
  const std::string managed(MANAGED_SPARSE_PATTERN);
  const Case cases[] = {
      {"carriage return in the pattern",
       [](Applied& c) { test::write_file(c.main().sparse_file, "/*\r\n!/.claude/settings.json\n!/.codex/config.toml\n!/.codex/rules/default.rules\n!/opencode.json\n"); },
       [&](Applied& c) { test::write_file(c.main().sparse_file, managed); }},
      {"no final line feed", [&](Applied& c) { test::write_file(c.main().sparse_file, managed.substr(0, managed.size() - 1)); },
       [&](Applied& c) { test::write_file(c.main().sparse_file, managed); }},
      {"no sparse-checkout file", [](Applied& c) { fs::remove(c.main().sparse_file); },
       [&](Applied& c) { test::write_file(c.main().sparse_file, managed); }},
      {"cone mode unset", [](Applied& c) { test::git(c.path, {"config", "--unset", "core.sparseCheckoutCone"}); },
       [](Applied& c) { test::git(c.path, {"config", "core.sparseCheckoutCone", "false"}); }},
      {"per-worktree configuration", [](Applied& c) { test::git(c.path, {"config", "extensions.worktreeConfig", "true"}); },
       [](Applied& c) { test::git(c.path, {"config", "--unset", "extensions.worktreeConfig"}); }},
      {"no record", [](Applied& c) { fs::rename(c.record_file, c.data / "aside"); },
       [](Applied& c) { fs::rename(c.data / "aside", c.record_file); }},
      {"unreadable record", [](Applied& c) { fs::rename(c.record_file, c.data / "aside"); test::write_file(c.record_file, "{"); },
       [](Applied& c) { fs::rename(c.data / "aside", c.record_file); }},
      {"record of another common directory",
       [](Applied& c) { c.set_record([&](PolicyRecord& r) { r.common_dir = c.data.path(); r.worktrees[0].git_dir = c.data.path(); r.worktrees[1].git_dir = c.data / "worktrees/linked"; }); },
       [](Applied& c) { c.set_record([&](PolicyRecord& r) { r.common_dir = c.common; r.worktrees[0].git_dir = c.common; r.worktrees[1].git_dir = c.linked_wt.git_dir; }); }},
      {"entry of another path",
       [](Applied& c) { c.set_record([&](PolicyRecord& r) { r.worktrees[1].path = c.data.path(); }); },
       [](Applied& c) { c.set_record([&](PolicyRecord& r) { r.worktrees[1].path = c.linked_wt.path; }); }},
  };
  Applied c;
  for (const Case& k : cases) {
    k.change(c);
    // The main worktree's own files are at stake in every case but the linked worktree's path.
    if (std::string_view(k.name) == "entry of another path") EXPECT_EQ(inspect_at(c.linked_wt.path), Names{}) << k.name;
    else EXPECT_EQ(inspect_at(c.path), Names{}) << k.name;
    k.undo(c);
    // The full set must return in both worktrees. Without this check, damage left by one case
    // could make every later case pass for the wrong reason.
    EXPECT_EQ(inspect_at(c.path), kAll) << "after " << k.name;
    EXPECT_EQ(inspect_at(c.linked_wt.path), kAll) << "after " << k.name;
  }
}

TEST(PolicyInspection, FilesPresentOrFlaggedOtherwiseAreLeftOut) {
  Applied c;
  fs::create_directories(c.path / ".claude");
  // The link's target does not exist, so a test that followed it would call the file absent. The
  // link itself occupies the path, and the file is therefore not reported as hidden.
  fs::create_symlink("nowhere", c.path / ".claude/settings.json");
  // This file is still absent, but its index entry now carries assume-unchanged as well, and an
  // entry with that flag is not counted as hidden by the policy.
  test::git(c.path, {"update-index", "--assume-unchanged", ".codex/config.toml"});
  EXPECT_EQ(inspect_at(c.path), (Names{".codex/rules/default.rules", "opencode.json"}));
  EXPECT_EQ(inspect_at(c.linked_wt.path), kAll);
}

TEST(PolicyInspection, LinkedBareAndUnvalidatedRepositoriesGiveNothing) {
  Applied c;
  // libgit2 resolves a linked folder when it opens it; the worktree's ".git" entry stays as it is.
  const fs::path dot_git = c.linked_wt.path / ".git";
  const std::string pointer = test::read_file(dot_git);
  test::write_file(c.data / "dot-git", pointer);
  fs::remove(dot_git);
  // The link leads to a file with the same pointer text, so the content of ".git" is unchanged and
  // only its being a link makes the answer empty.
  fs::create_symlink(c.data / "dot-git", dot_git);
  EXPECT_EQ(inspect_at(c.linked_wt.path), Names{});
  fs::remove(dot_git);
  test::write_file(dot_git, pointer);
  EXPECT_EQ(inspect_at(c.linked_wt.path), kAll);
  // The origin is bare: it has no working directory, and the inspection stops at its first check.
  EXPECT_EQ(inspect_at(c.repos.origin()), Names{});
  // The linked worktree's registration points elsewhere: validation fails.
  const std::string gitdir = test::read_file(c.linked_wt.git_dir / "gitdir");
  // The folder's ".git" still leads to its git directory, but the way back now names a place that
  // does not exist. A worktree has to be linked in both directions to count.
  test::write_file(c.linked_wt.git_dir / "gitdir", (c.data / "elsewhere/.git").string() + "\n");
  EXPECT_EQ(inspect_at(c.linked_wt.path), Names{});
  test::write_file(c.linked_wt.git_dir / "gitdir", gitdir);
  EXPECT_EQ(inspect_at(c.linked_wt.path), kAll);
}

TEST(PolicyInspection, StatusCountsThroughLibgit2DoNotCountHiddenFiles) {
  Applied c;
  test::TempDir bin;
  test::ScriptedGit failing(bin.path(), "exit 1\n");  // git fails: the counts come from libgit2
  for (const WorktreeRegistration& w : c.worktrees()) {
    auto repo = git::open(w.path);
    ASSERT_TRUE(repo);
    auto counts = listing::dirty_counts(w.path, **repo);
    ASSERT_TRUE(counts);
    // Four absent files with skip-worktree entries add nothing to the count. The same call with an
    // inspection that hides nothing gives 4, so the zero comes from the hidden set and not from
    // libgit2 ignoring such entries.
    EXPECT_EQ(counts->modified, 0u) << w.path;
    // Without the inspection they are four deletions.
    listing::StatusOptions nothing_hidden{.hidden_files = [](git_repository&) { return Names{}; }};
    EXPECT_EQ(listing::dirty_counts(w.path, **repo, nothing_hidden)->modified, 4u);
    EXPECT_EQ(workflows::remove::hidden_policy_files(**repo), kAll);
  }
}

}  // namespace
}  // namespace policy_overrides
