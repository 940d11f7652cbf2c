/*
 * Runs the readiness checks of the policy feature against real clones and compares each finding,
 * its reason and its paths, with the expected one. The tests put a clone or a linked worktree into
 * some state with git and direct file writes, then pass its registration, often with a policy
 * record, to the checks. Order matters inside a test, because one clone is usually carried from
 * state to state and leftovers would change the next finding. Two tests hold the direct index
 * reading against git's own answers, and the last one matches the git command lines that were run
 * against a table of patterns.
 */
#include "core/policy_overrides/worktree_check.h"

#include <functional>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "core/engine/repo.h"
#include "core/policy_overrides/git_commands.h"
#include "core/policy_overrides/git_config.h"
#include "core/policy_overrides/registrations.h"
#include "core/policy_overrides/test_clone.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace policy_overrides {
namespace {

namespace fs = std::filesystem;
using R = PolicyBlockReason;
using Found = std::optional<PolicyFinding>;

using test_support::canon;
using Clone = test_support::PolicyClone;

// An error from the check fails the test here and then reads as no finding, so the caller's
// comparison still runs and the error text is in the log.
Found check(const WorktreeRegistration& w, const PolicyRecord* record = nullptr) {
  auto r = check_worktree(w, record);
  EXPECT_TRUE(r) << errors::debug_core_error(r.error());
  return r ? *r : Found();
}

// Each step leaves one obstacle in the way, or two where the order between them is the point: the
// finding then shows which check came first.
TEST(PolicyWorktreeCheck, StepsRunInOrder) {
  Clone c;
  const WorktreeRegistration main = c.main();
  EXPECT_EQ(check(main), Found());

  // Git busy comes before a conflict; a conflict before the operation in progress.
  test::git(c.path, {"checkout", "-q", "-b", "side"});
  // Both branches give x.txt a different content, so the merge below stops with unmerged entries.
  test::commit_file(c.path, "x.txt", "side\n", "side");
  test::git(c.path, {"checkout", "-q", "main"});
  test::commit_file(c.path, "x.txt", "main\n", "main");
  // This merge has to fail on the conflict, so its exit status is not looked at.
  test::run({"git", "-C", c.path.string(), "merge", "-q", "side"});
  test::write_file(c.common / "index.lock", "");
  EXPECT_EQ(check(main), (PolicyFinding{R::GitOperation, {c.path}}));
  // With the lock gone the merge is still in progress, yet the answer is the conflict, and its
  // path is the conflicted file instead of the worktree. The lock must also go before the abort
  // below, because git needs index.lock itself to rewrite the index.
  fs::remove(c.common / "index.lock");
  EXPECT_EQ(check(main), (PolicyFinding{R::IndexConflict, {c.path / "x.txt"}}));
  test::git(c.path, {"merge", "--abort"});

  // A merge in progress without a conflict.
  test::git(c.path, {"checkout", "-q", "-b", "other", "HEAD~1"});
  // The branch starts one commit before main's version of x.txt and touches only y.txt, so merging
  // it cannot conflict.
  test::commit_file(c.path, "y.txt", "y\n", "y");
  test::git(c.path, {"checkout", "-q", "main"});
  // The combination of --no-commit and --no-ff stops a clean merge before its commit: the merge
  // state stays in the git directory while the index has no unmerged entry.
  test::git(c.path, {"merge", "-q", "--no-commit", "--no-ff", "other"});
  EXPECT_EQ(check(main), (PolicyFinding{R::GitOperation, {c.path}}));
  test::git(c.path, {"merge", "--abort"});

  // A worktree still being created.
  const WorktreeRegistration linked = c.add_worktree("linked");
  // Git keeps a worktree's lock reason in this file and uses "initializing" while it is still
  // adding the worktree. The space and the line feed around the word must not keep it from being
  // recognised.
  test::write_file(linked.git_dir / "locked", " initializing\n");
  EXPECT_EQ(check(linked), (PolicyFinding{R::GitOperation, {linked.path}}));
  // Any other reason is a lock a user may set on a finished worktree, and it is no obstacle.
  test::write_file(linked.git_dir / "locked", "on a stick\n");
  EXPECT_EQ(check(linked), Found());

  // Without a record any sparse-checkout file is foreign; then foreign index flags.
  test::write_file(main.sparse_file, std::string(MANAGED_SPARSE_PATTERN));
  // The content is the managed pattern byte for byte, so it is the missing record that makes the
  // file foreign, not what it holds.
  EXPECT_EQ(check(main), (PolicyFinding{R::ForeignSparseCheckout, {main.sparse_file}}));
  fs::remove(main.sparse_file);
  test::git(c.path, {"update-index", "--assume-unchanged", "README.md"});
  EXPECT_EQ(check(main), (PolicyFinding{R::ForeignIndexFlags, {c.path / "README.md"}}));
  test::git(c.path, {"update-index", "--no-assume-unchanged", "README.md"});
  test::git(c.path, {"update-index", "--skip-worktree", "opencode.json"});
  EXPECT_EQ(check(main), (PolicyFinding{R::ForeignIndexFlags, {c.path / "opencode.json"}}));
  // The same flag is this program's when the record says so.
  const PolicyRecord applied = c.record(WorktreeStage::Applied, PolicyPhase::Applied, true, true);
  // A worktree recorded as applied must have the managed pattern; if the file were absent, the
  // answer would be PatternChanged and the flag would not be what is tested.
  test::write_file(main.sparse_file, std::string(MANAGED_SPARSE_PATTERN));
  EXPECT_EQ(check(main, &applied), Found());
  test::git(c.path, {"update-index", "--no-skip-worktree", "opencode.json"});
  // Last, the protected files.
  test::write_file(c.path / ".codex/config.toml", "changed\n");
  EXPECT_EQ(check(main, &applied), (PolicyFinding{R::PolicyChanges, {c.path / ".codex/config.toml"}}));
}

// Crosses eleven record states with four contents of the sparse-checkout file, 44 checks in all.
// The only finding expected is PatternChanged, so the rest of the clone stays untouched.
TEST(PolicyWorktreeCheck, SparseFileMustFitTheStage) {
  Clone c;
  const WorktreeRegistration main = c.main();
  // The CRLF text is the managed pattern with other line ends. Patterns count byte for byte, so it
  // must be classed as neither managed nor neutral and is the "other" content.
  const std::string managed(MANAGED_SPARSE_PATTERN), neutral(NEUTRAL_SPARSE_PATTERN),
      crlf = std::regex_replace(managed, std::regex("\n"), "\r\n");
  struct Row {
    WorktreeStage stage;
    PolicyPhase phase;
    bool had, owns;
    // False makes the record list some other worktree; the row's phase then decides what is
    // accepted, and its stage describes that other entry.
    bool recorded;
    std::string accepted;  // of "amno": absent, managed, neutral, other
  };
  using S = WorktreeStage;
  using P = PolicyPhase;
  // Stages in which the file is being changed accept the content before and after the change, so
  // that work interrupted on either side of the write can go on: planned takes absent or managed,
  // restoring managed or neutral, cleaning neutral or absent. The settled stages between them take
  // one content only. The two restoring rows differ in the earlier pattern: without one, an absent
  // file is accepted too. The last two rows are the unlisted worktree, where neutral is accepted
  // only while the clone is restoring.
  const std::vector<Row> rows = {
      {S::Planned, P::Applying, false, false, true, "am"},
      {S::PatternReady, P::Applying, true, false, true, "m"},
      {S::Reapplying, P::Restoring, true, true, true, "m"},
      {S::Applied, P::Applied, true, true, true, "m"},
      {S::Restoring, P::Restoring, true, false, true, "mn"},
      {S::Restoring, P::Restoring, false, false, true, "amn"},
      {S::Restored, P::Restoring, true, false, true, "n"},
      {S::Cleaning, P::Restoring, true, false, true, "an"},
      {S::Cleaned, P::Restoring, true, false, true, "a"},
      {S::Planned, P::Restoring, false, false, false, "amn"},
      {S::Planned, P::Applying, false, false, false, "am"},
  };
  for (const Row& row : rows) {
    PolicyRecord record = c.record(row.stage, row.phase, row.had, row.owns);
    // Entries are found by their git directory, so a different one is enough to make this worktree
    // unlisted.
    if (!row.recorded) record.worktrees[0].git_dir = c.common / "worktrees" / "elsewhere";
    for (char content : std::string("amno")) {
      // Removing a file that does not exist is no error, which the very first round relies on; in
      // later rows this clears the CRLF text the row before left behind.
      if (content == 'a') fs::remove(main.sparse_file);
      else test::write_file(main.sparse_file, content == 'm' ? managed : content == 'n' ? neutral : crlf);
      // For a row that accepts "m", find gives 0 for 'm', which is a hit and means no finding;
      // 'a', 'n' and 'o' give npos and expect PatternChanged on the file. No row lists 'o', so the
      // CRLF text is always refused.
      const Found want = row.accepted.find(content) != std::string::npos
                             ? Found()
                             : Found(PolicyFinding{R::PatternChanged, {main.sparse_file}});
      EXPECT_EQ(check(main, &record), want) << "stage " << stage_name(row.stage) << " phase "
                                            << phase_name(row.phase) << " had " << row.had << " recorded "
                                            << row.recorded << " content " << content;
    }
  }
}

TEST(PolicyWorktreeCheck, ProtectedFileChangesInBothModes) {
  Clone c;
  // The handle is opened once and kept while separate git processes rewrite the index, so the
  // checks below must also see changes made after it was opened.
  auto repo = engine::open_repo(c.path);
  ASSERT_TRUE(repo);
  auto changes = [&](bool restore) {
    auto r = protected_file_changes(**repo, c.path, restore);
    EXPECT_TRUE(r);
    return r ? *r : Found();
  };
  EXPECT_EQ(changes(false), Found());
  const fs::path settings = c.path / ".claude/settings.json", rules = c.path / ".codex/rules/default.rules",
                 opencode = c.path / "opencode.json";

  // Changed in the working tree, and untracked: changes in normal mode; restore mode does not look
  // at an existing tracked file, only at an untracked one.
  test::write_file(settings, "edited\n");
  // With --cached the file leaves the index but stays on disk, which makes it untracked.
  test::git(c.path, {"rm", "-q", "--cached", "opencode.json"});
  // Findings list the paths in the order of kProtectedFiles, so the settings file comes before
  // opencode.json.
  EXPECT_EQ(changes(false), (PolicyFinding{R::PolicyChanges, {settings, opencode}}));
  EXPECT_EQ(changes(true), (PolicyFinding{R::PolicyChanges, {opencode}}));
  test::git(c.path, {"reset", "-q", "--hard"});

  // A file another process keeps from us: unverifiable when its length is the recorded one.
  test::write_file(settings, std::string(test::read_file(settings).size(), 'z'));
  // The probe refuses one file with EACCES and answers 0, a read that worked, for the others.
  set_protected_read_probe_for_tests([&](const fs::path& f) { return f == settings ? EACCES : 0; });
  EXPECT_EQ(changes(false), (PolicyFinding{R::PolicyNotRemoved, {settings}}));
  test::write_file(settings, "longer than the recorded content\n");
  // The file still cannot be read, but a different length is proof enough of a change.
  EXPECT_EQ(changes(false), (PolicyFinding{R::PolicyChanges, {settings}}));
  // The hook belongs to the thread, not to the test, and its lambda refers to a local path, so it
  // has to be taken out before this test ends.
  set_protected_read_probe_for_tests({});
  test::git(c.path, {"checkout", "--", "."});

  // A missing file: hidden by its flag it is unchanged in restore mode; deleted it is a change.
  test::git(c.path, {"update-index", "--skip-worktree", ".codex/rules/default.rules"});
  fs::remove(rules);
  EXPECT_EQ(changes(true), Found());
  test::git(c.path, {"update-index", "--no-skip-worktree", ".codex/rules/default.rules"});
  // Without the flag the same missing file is a deletion, which restore mode reports as well:
  // there it passes over edits, not over tracked files that are gone.
  EXPECT_EQ(changes(true), (PolicyFinding{R::PolicyChanges, {rules}}));
  EXPECT_EQ(changes(false), (PolicyFinding{R::PolicyChanges, {rules}}));
  test::git(c.path, {"checkout", "--", "."});

  // A link in place of a protected file.
  fs::remove(opencode);
  // The link points at an existing file of the clone, so the finding must come from the link
  // itself and not from a broken target.
  fs::create_symlink(c.path / "README.md", opencode);
  EXPECT_EQ(changes(false), (PolicyFinding{R::ReparsePoint, {opencode}}));
}

// The readiness check decides hidden files from the index file without git where it can; its answer
// is the one of the change check that asks git about every file.
TEST(PolicyWorktreeCheck, HiddenFilesAnswerAsGitDoes) {
  // Leaves the entry in the index with its flag and no file on disk. The removal matters: a
  // flagged file that is present makes read_index_facts answer nothing, and the direct route would
  // not be exercised.
  const auto hide = [](const fs::path& w, const std::string& rel) {
    test::git(w, {"update-index", "--skip-worktree", rel});
    fs::remove(w / rel);
  };
  struct Row {
    std::string name;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Row> rows = {
      {"all hidden",
       [&](const fs::path& w) {
         for (std::string_view f : kProtectedFiles) hide(w, std::string(f));
       }},
      {"hidden with a staged change",
       [&](const fs::path& w) {
         // The index now has another object than HEAD. Once the file is flagged and removed,
         // comparing those two is the only way left to notice the change.
         test::write_file(w / "opencode.json", "staged\n");
         test::git(w, {"add", "opencode.json"});
         hide(w, "opencode.json");
         hide(w, ".codex/config.toml");
       }},
      {"hidden with a staged change that matches HEAD again",
       [&](const fs::path& w) {
         // The original text is staged again, so after two rewrites the entry has the same object
         // as HEAD and nothing is changed.
         const std::string before = test::read_file(w / "opencode.json");
         test::write_file(w / "opencode.json", "staged\n");
         test::git(w, {"add", "opencode.json"});
         test::write_file(w / "opencode.json", before);
         test::git(w, {"add", "opencode.json"});
         hide(w, "opencode.json");
       }},
      {"deleted, not hidden", [](const fs::path& w) { fs::remove(w / ".claude/settings.json"); }},
      {"hidden and deleted from the index too",
       [&](const fs::path& w) {
         hide(w, ".codex/rules/default.rules");
         // A staged deletion: the path has neither an index entry nor a file, so only HEAD still
         // knows it, while the other file is merely hidden.
         test::git(w, {"rm", "-q", "--cached", "opencode.json"});
         fs::remove(w / "opencode.json");
       }},
  };
  for (const Row& row : rows) {
    Clone c;
    const WorktreeRegistration main = c.main();
    row.change(c.path);
    // Both records used below accept the managed pattern, and they claim the skip flags as the
    // program's own, so the check gets as far as the protected files.
    test::write_file(main.sparse_file, std::string(MANAGED_SPARSE_PATTERN));
    auto repo = engine::open_repo(c.path);
    ASSERT_TRUE(repo);
    for (bool restore : {false, true}) {
      // check_worktree takes no mode; a record in the restoring phase is what corresponds to the
      // restore argument of protected_file_changes.
      const PolicyRecord record = restore ? c.record(WorktreeStage::Restoring, PolicyPhase::Restoring, true, true)
                                          : c.record(WorktreeStage::Applied, PolicyPhase::Applied, true, true);
      // Asked before the stub exists, so that the stub's list holds only the git runs of the
      // readiness check.
      auto by_git = protected_file_changes(**repo, c.path, restore);
      ASSERT_TRUE(by_git) << row.name;
      test::GitStub stub;
      EXPECT_EQ(check(main, &record), *by_git) << row.name << (restore ? " in restore mode" : "");
      // Files hidden as HEAD has them need no git run at all.
      if (row.name == "all hidden") {
        EXPECT_EQ(stub.calls(), std::vector<std::string>{});
      }
    }
  }
}

TEST(PolicyWorktreeCheck, SeveralWorktreesMergeToTheFirstBlockingReason) {
  Clone c;
  const WorktreeRegistration busy = c.add_worktree("busy"), changed = c.add_worktree("changed"),
                             flagged = c.add_worktree("flagged");
  test::write_file(busy.git_dir / "index.lock", "");
  test::write_file(changed.path / "opencode.json", "mine\n");
  test::git(flagged.path, {"update-index", "--assume-unchanged", "README.md"});
  // In the given order, the lock gives GitOperation, which is transient; the edited file gives
  // PolicyChanges, which blocks and replaces it; the assume-unchanged flag also blocks, but under
  // another reason, and is dropped. One path is left.
  auto merged = check_worktrees({busy, changed, flagged}, nullptr);
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, (PolicyFinding{R::PolicyChanges, {changed.path / "opencode.json"}}));
}

TEST(PolicyWorktreeCheck, VisibleFilesAndTheirAbsence) {
  Clone c;
  const WorktreeRegistration main = c.main();
  const PolicyRecord record = c.record(WorktreeStage::Applied, PolicyPhase::Applied, true, true);
  test::write_file(main.sparse_file, std::string(MANAGED_SPARSE_PATTERN));
  auto gone = verify_policy_files_gone(main, record);
  // The first test is for a call that worked, the second for an outcome being present; both are
  // needed before the double dereference below.
  ASSERT_TRUE(gone && *gone);
  // The files are unchanged, so the readiness check finds nothing and the outcome comes from their
  // presence. PolicyNotRemoved is transient, hence pending and not blocked.
  EXPECT_EQ(**gone, (PolicyOutcome{.paths = {c.path / ".claude/settings.json", c.path / ".codex/config.toml",
                                             c.path / ".codex/rules/default.rules", c.path / "opencode.json"},
                                   .state = PolicyState::Pending,
                                   .reason = R::PolicyNotRemoved}));
  // Hidden (skip flag, no file) except one that is untracked but present.
  for (std::string_view f : kProtectedFiles) {
    test::git(c.path, {"update-index", "--skip-worktree", std::string(f)});
    fs::remove(c.path / f);
  }
  EXPECT_EQ(verify_policy_files_gone(main, record).value(), std::nullopt);
  // The index entry was flagged as skip-worktree above, yet a file that is on disk again counts as
  // visible.
  test::write_file(c.path / "opencode.json", "new\n");
  EXPECT_EQ(visible_policy_files(main).value(), std::vector<fs::path>{c.path / "opencode.json"});
  // With a finding the outcome is that finding with its state.
  test::write_file(c.common / "index.lock", "");
  // opencode.json is still visible here, but the finding of the readiness check takes precedence,
  // so the path is the worktree and not the file.
  EXPECT_EQ(verify_policy_files_gone(main, record).value(),
            (PolicyOutcome{.paths = {c.path}, .state = PolicyState::Pending, .reason = R::GitOperation}));
}

// The index read straight from its file answers what the git listings answer, or nothing where it
// could not tell (git then answers).
TEST(PolicyWorktreeCheck, IndexFactsAgreeWithTheGitListings) {
  // Builds the expected facts from git's listings alone. The hidden member is not filled, which is
  // why the comparison below leaves it out.
  const auto git_facts = [](const WorktreeRegistration& w) {
    IndexFacts facts;
    facts.conflicts = unmerged_paths(w.path).value();
    const std::vector<IndexFlagEntry> all = list_index_flags(w.path, false).value();
    // An entry with both flags is tagged 's', so the lower-case range has to be tested besides
    // 'S'.
    for (const IndexFlagEntry& e : all)
      if (e.tag == 'S' || (e.tag >= 'a' && e.tag <= 'z')) facts.flagged.push_back(e);
    facts.protected_entries = list_index_flags(w.path, true).value();
    // With --error-unmatch git exits with an error when no entry matches. A folder's name matches
    // the entries below it, which fits the "at or below" meaning of tracked.
    for (std::size_t i = 0; i < kProtectedFiles.size(); ++i)
      facts.tracked[i] =
          test::run({"git", "-C", w.path.string(), "ls-files", "--error-unmatch", "--", std::string(kProtectedFiles[i])})
              .exit_code == 0;
    return facts;
  };
  const auto same = [](const IndexFacts& a, const IndexFacts& b) {
    return a.conflicts == b.conflicts && a.flagged == b.flagged && a.protected_entries == b.protected_entries &&
           a.tracked == b.tracked;
  };
  struct Row {
    std::string name;
    std::function<void(const fs::path&)> change;
    // False where the direct reader must answer nothing and leave the question to git.
    bool answered;
  };
  const std::vector<Row> rows = {
      {"untouched", [](const fs::path&) {}, true},
      {"assume-unchanged, hidden, both, and an untracked protected file",
       [](const fs::path& w) {
         // The hidden files are also removed, since a present one would make the reader give up.
         // .codex/config.toml gets both flags, and the settings file loses its entry while it
         // stays on disk.
         test::git(w, {"update-index", "--assume-unchanged", "README.md"});
         test::git(w, {"update-index", "--skip-worktree", "opencode.json", ".codex/config.toml"});
         fs::remove(w / "opencode.json");
         fs::remove(w / ".codex/config.toml");
         test::git(w, {"update-index", "--assume-unchanged", ".codex/config.toml"});
         test::git(w, {"rm", "-q", "--cached", ".claude/settings.json"});
       },
       true},
      {"index version 4 with flags",
       [](const fs::path& w) {
         // Version 4 shortens each path against the one before it and leaves out the padding
         // between entries, so a slip in one entry would carry over to those after it.
         test::git(w, {"update-index", "--index-version", "4"});
         test::git(w, {"update-index", "--skip-worktree", "opencode.json"});
         fs::remove(w / "opencode.json");
         test::git(w, {"update-index", "--assume-unchanged", ".codex/rules/default.rules"});
       },
       true},
      {"an entry whose path is longer than its length field holds",
       [](const fs::path& w) {
         // The path has 1 + 20 * 211 = 4221 bytes, while the 12-bit length field of an entry ends
         // at 4095; the real end has to be found by the terminating zero byte. The path sorts
         // before opencode.json, so a wrong length would spoil a protected entry too.
         std::string long_path = "m";
         for (int i = 0; i < 20; ++i) long_path += "/" + std::string(210, static_cast<char>('a' + i));
         const std::string blob = test::git(w, {"hash-object", "-w", "README.md"});
         // The entry is put straight into the index, because a path this long could not be created
         // as a file in one call. The cut to 40 characters drops the line feed after the object
         // name.
         test::git(w, {"update-index", "--add", "--cacheinfo", "100644," + blob.substr(0, 40) + "," + long_path});
         test::git(w, {"update-index", "--assume-unchanged", "README.md"});
       },
       true},
      {"a protected path that is a folder of tracked files",
       [](const fs::path& w) {
         // The protected path has no entry of its own any more, only one below it, and must still
         // count as tracked and be listed.
         test::git(w, {"rm", "-q", ".codex/rules/default.rules"});
         test::write_file(w / ".codex/rules/default.rules/inner", "x\n");
         test::git(w, {"add", ".codex/rules/default.rules/inner"});
       },
       true},
      {"three stages of a conflict",
       [](const fs::path& w) {
         // Branches are shared by all worktrees of a clone and the change runs in two of them, so
         // the folder name keeps the branch names apart.
         test::git(w, {"checkout", "-q", "-b", "side-" + w.filename().string()});
         test::commit_file(w, "x.txt", "side\n", "side");
         test::git(w, {"checkout", "-q", "-"});
         test::commit_file(w, "x.txt", "mine\n", "mine");
         test::run({"git", "-C", w.string(), "merge", "-q", "side-" + w.filename().string()});
       },
       true},
      {"a hidden file that is present", [](const fs::path& w) { test::git(w, {"update-index", "--skip-worktree", "README.md"}); },
       false},
      {"a split index", [](const fs::path& w) { test::git(w, {"update-index", "--split-index"}); }, false},
  };
  for (const Row& row : rows) {
    Clone c;
    // The list is complete before the loop starts, so the linked worktree is added to an unchanged
    // clone. It has an index in its own git directory, which covers both places an index can be.
    for (const WorktreeRegistration& w : {c.main(), c.add_worktree("linked")}) {
      row.change(w.path);
      const std::optional<IndexFacts> read = read_index_facts(w);
      EXPECT_EQ(read.has_value(), row.answered) << row.name << " in " << w.path;
      if (read) {
        EXPECT_TRUE(same(*read, git_facts(w))) << row.name << " in " << w.path;
      }
      // Only success is asked for, whatever the finding: where the reader gave nothing, the check
      // has to get its answer from the git listings.
      EXPECT_TRUE(check_worktree(w, nullptr)) << row.name << " in " << w.path;
    }
  }
  Clone c;
  const std::string index = test::read_file(c.common / "index");
  // The header and its entry count survive while half the bytes are gone. The reader must answer
  // nothing at all, not the entries it met before the cut.
  test::write_file(c.common / "index", index.substr(0, index.size() / 2));
  EXPECT_EQ(read_index_facts(c.main()), std::nullopt);
}

// Every git command the feature runs is one of its table's command lines.
TEST(PolicyWorktreeCheck, RunsOnlyTheCommandLinesOfItsTable) {
  Clone c;
  const WorktreeRegistration linked = c.add_worktree("linked");
  // The linked worktree's split index is read by git's own listings.
  test::git(linked.path, {"update-index", "--split-index"});
  // Set up after the preparing commands, since splitting an index is not in the table and would
  // fail the match below.
  test::GitStub stub;
  const PolicyRecord restoring = c.record(WorktreeStage::Restoring, PolicyPhase::Restoring, true, true);
  const PolicyRecord applied = c.record(WorktreeStage::Applied, PolicyPhase::Applied, true, true);
  // An edit in one worktree and a deletion in the other give the change checks something to ask
  // git about. The findings themselves are not compared; the calls below serve to produce command
  // lines.
  test::write_file(c.path / "opencode.json", "edited\n");
  fs::remove(linked.path / ".codex/config.toml");
  ASSERT_TRUE(list_worktree_registrations(c.path, c.common));
  ASSERT_TRUE(check_worktrees({c.main(), linked}, nullptr));
  ASSERT_TRUE(check_worktrees({c.main(), linked}, &restoring));
  test::write_file(c.main().sparse_file, std::string(MANAGED_SPARSE_PATTERN));
  ASSERT_TRUE(check_worktree(c.main(), &applied));
  ASSERT_TRUE(verify_policy_files_gone(linked, applied));
  ASSERT_TRUE(managed_config_intact(c.path, applied));
  // A value and then nullopt, so that both the replacing and the unsetting command appear.
  ASSERT_TRUE(set_local_config(c.path, "core.sparseCheckout", std::string("true")));
  ASSERT_TRUE(set_local_config(c.path, "core.sparseCheckout", std::nullopt));
  ASSERT_TRUE(run_git_ok(c.path, git_commands::index_refresh()));
  ASSERT_TRUE(run_git_ok(c.path, git_commands::reapply_without_configuration()));

  // Arguments are matched as text joined by single spaces, so a file is an absolute path without a
  // space in it, and files is one or more of them.
  const std::string file = "(/[^ ]+)", files = file + "( " + file + ")*";
  const std::string key = "(core\\.sparseCheckout|core\\.sparseCheckoutCone|extensions\\.worktreeConfig)";
  // Patterns are matched against the whole argument text, so one additional option is enough to
  // make a command unknown. That is also how the two "ls-files -v -z" lines are told apart.
  const std::vector<std::regex> table = {
      std::regex("config --bool --get " + key),
      std::regex("config --local --null --get-all " + key),
      std::regex("config --show-scope --get-all " + key),
      std::regex("config --local --replace-all " + key + " (true|false)"),
      std::regex("config --local --unset-all " + key),
      std::regex("worktree list --porcelain -z"),
      std::regex("rev-parse --path-format=absolute --git-path info/sparse-checkout"),
      std::regex("ls-files -v -z -- \\.claude/settings\\.json \\.codex/config\\.toml \\.codex/rules/default\\.rules "
                 "opencode\\.json"),
      std::regex("ls-files -v -z"),
      std::regex("ls-files --unmerged -z"),
      std::regex("ls-files --error-unmatch -- " + file),
      std::regex("--no-optional-locks diff --quiet --no-ext-diff -- " + files),
      std::regex("--no-optional-locks -c core\\.fsmonitor=false status --porcelain=v1 -z --untracked-files=all -- " +
                 files),
      std::regex("update-index -q --refresh"),
      std::regex("sparse-checkout reapply"),
      std::regex("-c core\\.sparseCheckout=true -c core\\.sparseCheckoutCone=false sparse-checkout reapply"),
  };
  const std::vector<std::string> calls = stub.calls();
  // Without this, an empty list of calls would pass the loop below without checking anything.
  EXPECT_GT(calls.size(), 40u);
  std::set<std::size_t> used;
  for (const std::string& call : calls) {
    std::smatch m;
    // Each call has to name its folder with -C first; the group keeps the rest, which is what the
    // table describes.
    ASSERT_TRUE(std::regex_match(call, m, std::regex("-C [^ ]+ (.*)"))) << call;
    const std::string args = m[1];
    bool known = false;
    for (std::size_t i = 0; i < table.size() && !known; ++i)
      if (std::regex_match(args, table[i])) known = true, used.insert(i);
    EXPECT_TRUE(known) << args;
  }
  // The table has 16 patterns, so at most two may go unmatched; more would mean that the calls
  // above no longer reach the commands the table allows.
  EXPECT_GE(used.size(), 14u);
}

}  // namespace
}  // namespace policy_overrides
