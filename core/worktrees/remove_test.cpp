/*
 * Runs remove_worktree against real git repositories in temporary folders and checks the returned
 * result, the order of the progress events and what is left on disk. A test builds a Repo, adds
 * linked worktrees to it, plants links or files, and calls remove(), which records each event as
 * JSON in a Removal. Where a git failure has to be exact, GitStub supplies the replies of one
 * subcommand and records the calls; FakeTralvex stands for the Tralvex side. The refusal tests
 * plant links before the call and read them back afterwards, because a changed link is the first
 * trace of a removal that started too early.
 */
#include "core/worktrees/remove.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/fake_tralvex.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Rule = test::FakeTralvex::Rule;

// Given to GitStub as git's error output. The removal has to recognise this text as a file in use
// and retry; tests compare it again in the retry lines and in the failed event, so it must arrive
// there unchanged.
constexpr const char* kInUse = "error: failed to delete '/w': Permission denied";

// A repository with one commit and linked worktrees under wt/.
struct Repo {
  // Declared before `repo`, whose initializer reads it: members are initialized in declaration
  // order.
  test::TempDir dir;
  fs::path repo = dir / "repo";
  Repo() {
    // The branch name is fixed with -b, so the user's init.defaultBranch setting cannot change
    // what the tests see as "main".
    test::git(dir.path(), {"init", "-q", "-b", "main", repo.string()});
    // `git worktree add -b` starts the new branch at HEAD, so the repository needs a commit first.
    test::commit_file(repo, "README.md", "hi\n", "init");
  }
  fs::path add(const std::string& name) {
    const fs::path wt = dir / "wt" / name;
    // The branch gets the folder's name: add("feat") gives wt/feat on branch feat, beside the main
    // worktree and not inside it.
    test::git(repo, {"worktree", "add", "-q", "-b", name, wt.string()});
    return wt;
  }
  bool has_branch(const std::string& name) const {
    // The full refs/heads/ name keeps a tag of the same name from counting as the branch. With -q
    // a missing ref shows only as a nonzero exit code.
    return test::run({"git", "-C", repo.string(), "rev-parse", "--verify", "-q", "refs/heads/" + name}).exit_code == 0;
  }
};

// What one call left behind: its events in order of arrival and its result. The helpers below turn
// the events into short strings, so that a whole run can be compared as one list.
struct Removal {
  std::vector<json> events;
  // A success value only so that the struct can be built empty; remove() overwrites it.
  errors::Result<std::optional<std::string>> result = std::nullopt;
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      std::string t = e["type"];
      // Index and kind are added only when the event has them: idx 0 with kind tralvex_release
      // becomes "step_started 0 tralvex_release", while the first event stays "started".
      if (e.contains("idx")) t += " " + std::to_string(e["idx"].get<int>());
      if (e.contains("kind")) t += " " + e["kind"].get<std::string>();
      out.push_back(t);
    }
    return out;
  }
  // types() without the log lines.
  std::vector<std::string> steps() const {
    // Used where retries add log lines, so that positions counted from the end do not depend on
    // how many there were.
    std::vector<std::string> out;
    for (auto& t : types())
      if (!t.starts_with("step_log")) out.push_back(t);
    return out;
  }
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e["type"] == "step_log") out.push_back(e["line"]);
    return out;
  }
};

Removal remove(const worktrees::RemoveRequest& request) {
  Removal run;
  // Events are turned into JSON as they arrive, so the tests check the field names and nulls that
  // to_value produces as well as the C++ values.
  run.result = worktrees::remove_worktree(request, [&run](const worktrees::StepEvent& e) {
    run.events.push_back(worktrees::to_value(e));
  });
  return run;
}

// An immutable file: nothing, root included, can delete it or its folder until the mark is cleared.
class Immutable {
 public:
  explicit Immutable(fs::path file) : file_(std::move(file)) {
    // Setting the mark needs privileges and a file system that supports it. A failure is kept in
    // ok_ so that the test can skip itself.
    ok_ = test::run({"chattr", "+i", file_.string()}).exit_code == 0;
  }
  ~Immutable() {
    // While the mark is set the temporary folder cannot be deleted. An Immutable must therefore be
    // declared after its Repo, so that it is destroyed first.
    if (ok_) test::run({"chattr", "-i", file_.string()});
  }
  bool ok() const { return ok_; }

 private:
  fs::path file_;
  bool ok_ = false;
};

TEST(RemoveWorktree, ReleasedTargetRemovedWithItsBranch) {
  Repo r;
  const fs::path wt = r.add("feat");
  test::FakeTralvex tx(Rule::Release);
  // Listing the worktree as a target is what adds the release step; the tests that list nothing
  // have no such step.
  tx.list_targets({wt.string()});
  Removal run = remove({.repo = r.repo, .dest = wt, .force = false, .branch = "feat", .tralvex = tx.config()});
  ASSERT_TRUE(run.result.has_value()) << errors::debug_core_error(run.result.error());
  EXPECT_EQ(*run.result, std::nullopt);
  // With a target and a branch there are four steps, numbered 0 to 3, and each one completes
  // before the next starts. The two log lines belong to step 0.
  EXPECT_EQ(run.types(), (std::vector<std::string>{
                             "started", "step_started 0 tralvex_release", "step_log 0", "step_log 0",
                             "step_completed 0", "step_started 1 unlink_top_level", "step_completed 1",
                             "step_started 2 git_worktree_remove", "step_completed 2",
                             "step_started 3 git_branch_delete", "step_completed 3", "completed"}));
  EXPECT_EQ(run.events[0], (json{{"type", "started"}, {"dest", wt.string()}, {"step_count", 4}}));
  EXPECT_EQ(run.logs(), (std::vector<std::string>{"solicitud de liberacion enviada a Tralvex", "Tralvex libero el target"}));
  // Index 9 is the start of step 3: one started event, four events for step 0, and two each for
  // steps 1 and 2 come before it.
  EXPECT_EQ(run.events[9]["message"], "git branch -D feat");
  // The branch error is present as an explicit null when the branch was deleted, not left out.
  EXPECT_EQ(run.events.back(), (json{{"type", "completed"}, {"dest", wt.string()}, {"branch_delete_error", nullptr}}));
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_FALSE(r.has_branch("feat"));
}

TEST(RemoveWorktree, LinkTargetOutsideSurvivesByteForByte) {
  Repo r;
  const fs::path wt = r.add("feat");
  // The length is passed because the data holds a NUL, which would end a plain C string after
  // "data": 4 letters, NUL, 0xff and newline make 7.
  const std::string bytes("data\0\xff\n", 7);
  test::write_file(r.dir / "outside" / "big.bin", bytes);
  fs::create_directory_symlink(r.dir / "outside", wt / "shared");
  fs::create_directories(wt / "sub");
  // A second link below the top level, since a deletion that goes down into folders could follow
  // this one too.
  fs::create_directory_symlink(r.dir / "outside", wt / "sub" / "again");
  test::FakeTralvex tx(Rule::Release);  // lists nothing: no release step
  Removal run = remove({.repo = r.repo, .dest = wt, .force = true, .branch = std::nullopt, .tralvex = tx.config()});
  ASSERT_TRUE(run.result.has_value()) << errors::debug_core_error(run.result.error());
  // Two steps, the unlinking and git's removal: no target is listed and no branch was asked for.
  // Event 3 is then the start of the second step, after started and the two events of the first.
  EXPECT_EQ(run.events[0]["step_count"], 2);
  EXPECT_EQ(run.events[1]["kind"], "unlink_top_level");
  EXPECT_EQ(run.events[3]["message"], "git worktree remove --force");
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_EQ(test::read_file(r.dir / "outside" / "big.bin"), bytes);
  EXPECT_TRUE(tx.requests().empty());
}

TEST(RemoveWorktree, MainWorktreeIsRefusedWhateverTheSpelling) {
  Repo r;
  fs::create_directory_symlink(r.repo, r.dir / "alias");
  // The same folder directly, through a link and with a trailing dot. Comparing the path text
  // would catch only the first. Force is on, so the refusal cannot depend on it.
  for (const fs::path& dest : {r.repo, r.dir / "alias", r.repo / "."}) {
    Removal run = remove({.repo = r.repo, .dest = dest, .force = true, .branch = "main"});
    ASSERT_FALSE(run.result.has_value());
    // The context repeats the path as the caller spelled it, not the resolved one.
    EXPECT_EQ(run.result.error(), errors::CoreError(errors::Io{.context = "remove worktree " + dest.string(),
                                                               .cause = "cannot remove the main worktree of the repo"}));
    EXPECT_EQ(run.types(), (std::vector<std::string>{"started", "failed"}));
    EXPECT_TRUE(fs::exists(r.repo / "README.md"));
  }
}

// The system calls would stop at the NUL: "<repo>/\0" is the main worktree, "<wt>/\0" the worktree.
TEST(RemoveWorktree, ANulInThePathsIsRefusedBeforeAnyStep) {
  Repo r;
  const fs::path wt = r.add("feat");
  fs::create_directories(r.dir / "outside");
  // One link in the worktree and one in the main worktree, so that unlinking in either folder, had
  // the path been cut at the NUL, would show below.
  fs::create_directory_symlink(r.dir / "outside", wt / "shared");
  fs::create_directory_symlink(r.dir / "outside", r.repo / "shared");
  // Built by count, because a string made from the literal "\0" would be empty.
  const std::string nul(1, '\0');
  // The NUL comes after a slash, directly after the name, and in the repository path with a good
  // destination, so both paths have to be checked.
  const std::pair<fs::path, fs::path> calls[] = {
      {r.repo, r.repo.native() + "/" + nul}, {r.repo, wt.native() + "/" + nul},
      {r.repo, wt.native() + nul},           {r.repo.native() + "/" + nul, wt}};
  for (const auto& [repo, dest] : calls) {
    Removal run = remove({.repo = repo, .dest = dest, .force = true, .branch = "feat"});
    ASSERT_FALSE(run.result.has_value()) << dest;
    EXPECT_EQ(run.result.error(), errors::CoreError(errors::Io{.context = "remove worktree " + dest.string(),
                                                               .cause = "the path cannot contain a NUL character"}));
    EXPECT_EQ(run.types(), (std::vector<std::string>{"started", "failed"}));
  }
  EXPECT_TRUE(fs::exists(wt / "README.md"));
  EXPECT_TRUE(fs::exists(r.repo / "README.md"));
  EXPECT_EQ(fs::read_symlink(wt / "shared"), r.dir / "outside");
  EXPECT_EQ(fs::read_symlink(r.repo / "shared"), r.dir / "outside");
  EXPECT_TRUE(r.has_branch("feat"));
}

// Every folder but one of this repository's linked worktrees is refused before anything changes:
// no link inside it is taken out and git never runs, also when forced.
TEST(RemoveWorktree, RefusesWhatIsNotALinkedWorktreeBeforeTouchingIt) {
  Repo r;
  Repo other;
  const fs::path wt = r.add("feat");
  // A real linked worktree, but registered in the other repository: having a valid .git file is
  // not enough.
  const fs::path foreign = other.add("x");
  test::write_file(r.dir / "plain" / "keep.txt", "mine\n");
  test::write_file(r.dir / "outside" / "f.txt", "out\n");
  fs::create_directory_symlink(r.dir / "outside", r.dir / "outside-link");
  fs::create_directory_symlink(wt, r.dir / "wt-link");
  // The copy takes along the .git file, which still names the entry of wt in this repository. Only
  // the path that the entry records tells the two folders apart.
  test::run({"cp", "-a", wt.string(), (r.dir / "copy").string()});
  const std::string not_linked = "not a linked worktree of the repo";
  struct Case {
    const char* name;
    fs::path dest;
    std::optional<fs::path> work_root;
    std::string cause;
  };
  // The first six fail the check for a linked worktree. The last one passes it and is refused for
  // what it holds, hence its different cause; its root folder is never created, so the check
  // cannot depend on it existing.
  const Case cases[] = {
      {"a plain folder", r.dir / "plain", std::nullopt, not_linked},
      {"a link to an outside folder", r.dir / "outside-link", std::nullopt, not_linked},
      {"a link to the worktree", r.dir / "wt-link", std::nullopt, not_linked},
      {"the work root", r.dir.path(), r.dir.path(), not_linked},
      {"another repository's worktree", foreign, std::nullopt, not_linked},
      {"a copy of the worktree", r.dir / "copy", std::nullopt, not_linked},
      {"a worktree that holds the work root", wt, wt / "root", "the folder holds the repository or the work root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file link at the top and a dangling one below, in the folder that dest leads to.
    const fs::path inside = fs::canonical(c.dest);
    fs::create_directories(inside / "sub");
    fs::create_symlink(r.dir / "plain" / "keep.txt", inside / "note-link");
    fs::create_symlink("../nowhere", inside / "sub" / "gone");
    // A new stub for each case, so the empty call list below speaks for that case alone.
    test::GitStub stub;
    Removal run = remove({.repo = r.repo, .dest = c.dest, .force = true, .branch = "feat", .work_root = c.work_root});
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error(),
              errors::CoreError(errors::Io{.context = "remove worktree " + c.dest.string(), .cause = c.cause}));
    EXPECT_EQ(run.types(), (std::vector<std::string>{"started", "failed"}));
    // Stronger than the event list: not even a read-only git command was run to reach the refusal.
    EXPECT_TRUE(stub.calls().empty());
    EXPECT_EQ(fs::read_symlink(inside / "note-link"), r.dir / "plain" / "keep.txt");
    EXPECT_EQ(fs::read_symlink(inside / "sub" / "gone"), "../nowhere");
    // Two cases lead to the same folder, wt-link and wt itself, and creating the links a second
    // time would throw.
    fs::remove(inside / "note-link");
    fs::remove(inside / "sub" / "gone");
  }
  EXPECT_EQ(test::read_file(r.dir / "plain" / "keep.txt"), "mine\n");
  EXPECT_EQ(test::read_file(r.dir / "outside" / "f.txt"), "out\n");
  EXPECT_TRUE(fs::exists(foreign / "README.md"));
  EXPECT_TRUE(fs::exists(wt / "README.md"));
  EXPECT_TRUE(fs::exists(r.repo / "README.md"));
  EXPECT_TRUE(r.has_branch("feat"));
}

// git refuses a dirty worktree without force: every link comes back with its exact text, so the
// tracked ones are not left deleted.
TEST(RemoveWorktree, RefusedRemovalPutsEveryLinkBack) {
  Repo r;
  fs::create_directories(r.repo / "docs");
  fs::create_symlink("README.md", r.repo / "readme-link");   // a file link
  fs::create_symlink("docs", r.repo / "docs-link");          // a folder link
  fs::create_symlink("missing.txt", r.repo / "docs" / "gone");  // dangling, nested
  test::git(r.repo, {"add", "readme-link", "docs-link", "docs/gone"});
  // Committed before the worktree is added, so that its checkout contains the three links as
  // tracked files.
  test::git(r.repo, {"commit", "-q", "-m", "links"});
  const fs::path wt = r.add("feat");
  test::write_file(r.dir / "outside" / "f.txt", "out\n");
  fs::create_symlink(r.dir / "outside" / "f.txt", wt / "untracked-link");
  // A regular file, which the unlinking leaves alone, so git still finds the worktree dirty and
  // refuses.
  test::write_file(wt / "scratch.txt", "dirty\n");
  Removal run = remove({.repo = r.repo, .dest = wt, .force = false, .branch = "feat"});
  ASSERT_FALSE(run.result.has_value());
  ASSERT_TRUE(run.result.error().is<errors::GitFailed>()) << errors::debug_core_error(run.result.error());
  EXPECT_EQ(fs::read_symlink(wt / "readme-link"), "README.md");
  EXPECT_EQ(fs::read_symlink(wt / "docs-link"), "docs");
  EXPECT_EQ(fs::read_symlink(wt / "docs" / "gone"), "missing.txt");
  EXPECT_EQ(fs::read_symlink(wt / "untracked-link"), r.dir / "outside" / "f.txt");
  // Only the two untracked entries: a tracked link left out, or made again with another text,
  // would show here as deleted or modified.
  EXPECT_EQ(test::git(wt, {"status", "--porcelain"}), "?? scratch.txt\n?? untracked-link\n");
  EXPECT_TRUE(r.has_branch("feat"));
}

TEST(RemoveWorktree, FileInUseWithoutForceRestoresTheLinks) {
  Repo r;
  const fs::path wt = r.add("feat");
  test::write_file(r.dir / "outside" / "f.txt", "x");
  fs::create_directory_symlink(r.dir / "outside", wt / "shared");
  test::FakeTralvex tx(Rule::Silent);
  tx.list_targets({wt.string()});
  test::GitStub stub;
  // Index 0 makes the reply apply to every `git worktree` call, so all the attempts fail.
  stub.reply("worktree", 0, 1, kInUse);
  Removal run = remove({.repo = r.repo, .dest = wt, .force = false, .branch = "feat", .tralvex = tx.config()});
  ASSERT_FALSE(run.result.has_value());
  // The file in use is reported as held by Tralvex because the folder is one of its targets and
  // was not released. Without a Tralvex configuration the same failure gives WorktreeBusy, as in
  // the next test.
  EXPECT_EQ(run.result.error(), errors::CoreError(errors::WorktreeSyncedByTralvex{.path = wt}));
  // Three attempts and then the end: without force there is no recovery, so no prune follows.
  EXPECT_EQ(stub.calls_of("worktree").size(), 3u);
  const auto logs = run.logs();
  // The release request, its timeout and two retries; the first attempt writes no line.
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[1], "Tralvex no respondio en 0s; continuando");
  EXPECT_EQ(logs[2], std::string("reintentando (2/3): ") + kInUse);
  EXPECT_EQ(logs[3], std::string("reintentando (3/3): ") + kInUse);
  // The event carries git's own text, while the result carries the typed error.
  EXPECT_EQ(run.events.back(), (json{{"type", "failed"}, {"error", kInUse}}));
  EXPECT_EQ(fs::read_symlink(wt / "shared"), r.dir / "outside");
  EXPECT_TRUE(r.has_branch("feat"));
}

TEST(RemoveWorktree, ForcedRecoveryOfAFolderThatStaysBusy) {
  Repo r;
  const fs::path wt = r.add("feat");
  test::write_file(wt / "locked" / "held.txt", "held");
  // The link leads to the folder that holds the repository, so a recovery that followed it would
  // delete everything in the test.
  fs::create_directory_symlink(r.dir.path(), wt / "up");
  Immutable held(wt / "locked" / "held.txt");
  if (!held.ok()) GTEST_SKIP() << "chattr +i is not available here";
  test::GitStub stub;
  stub.reply("worktree", 0, 1, kInUse);
  Removal run = remove({.repo = r.repo, .dest = wt, .force = true, .branch = "feat"});
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error(), errors::CoreError(errors::WorktreeBusy{.path = wt}));
  const auto types = run.steps();
  // The steps are 0 for unlinking, 1 for git and 2 for the recovery. The branch step never starts,
  // since the folder is still there.
  EXPECT_EQ(std::vector<std::string>(types.end() - 4, types.end()),
            (std::vector<std::string>{"step_failed 1 git_worktree_remove", "step_started 2 cleanup_leftovers",
                                      "step_failed 2 cleanup_leftovers", "failed"}));
  const auto logs = run.logs();
  // Five attempts give four lines, because only the retries are announced.
  EXPECT_EQ(std::vector<std::string>(logs.end() - 4, logs.end()),
            (std::vector<std::string>{"retrying the deletion (2/5)", "retrying the deletion (3/5)",
                                      "retrying the deletion (4/5)", "retrying the deletion (5/5)"}));
  // Only the start is compared; the rest is the system's error text.
  EXPECT_TRUE(run.events.back()["error"].get<std::string>().starts_with("io at remove_dir_all " + wt.string() +
                                                                         " (recovery): "));
  // The link to the parent was taken out before the deletion and put back after it failed.
  EXPECT_EQ(fs::read_symlink(wt / "up"), r.dir.path());
  EXPECT_TRUE(fs::exists(r.repo / "README.md"));
  EXPECT_TRUE(r.has_branch("feat"));
}

TEST(RemoveWorktree, ForcedRecoveryCleansUpPrunesAndDeletesTheBranch) {
  Repo r;
  const fs::path wt = r.add("feat");
  test::GitStub stub;
  for (int n = 1; n <= 3; ++n) stub.reply("worktree", n, 1, kInUse);  // then the real prune
  Removal run = remove({.repo = r.repo, .dest = wt, .force = true, .branch = "feat"});
  ASSERT_TRUE(run.result.has_value()) << errors::debug_core_error(run.result.error());
  const auto types = run.steps();
  EXPECT_EQ(std::vector<std::string>(types.end() - 6, types.end()),
            (std::vector<std::string>{"step_failed 1 git_worktree_remove", "step_started 2 cleanup_leftovers",
                                      "step_completed 2", "step_started 3 git_branch_delete", "step_completed 3",
                                      "completed"}));
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_EQ(stub.calls_of("worktree").back(), "worktree prune");
  // The folder was deleted without git, so its entry stays until the prune. While it is listed,
  // git counts feat as checked out there and refuses to delete the branch.
  EXPECT_EQ(test::git(r.repo, {"worktree", "list", "--porcelain"}).find("feat"), std::string::npos);
  EXPECT_FALSE(r.has_branch("feat"));
}

TEST(RemoveWorktree, MissingFolderAndMissingBranch) {
  Repo r;
  const fs::path wt = r.add("feat");
  fs::remove_all(wt);
  test::git(r.repo, {"worktree", "prune"});
  // Folder, entry and branch are now all gone, so git has nothing to act on in either call below.
  test::git(r.repo, {"branch", "-D", "feat"});
  Removal plain = remove({.repo = r.repo, .dest = wt, .force = false, .branch = "feat"});
  ASSERT_FALSE(plain.result.has_value());
  ASSERT_TRUE(plain.result.error().is<errors::GitFailed>()) << errors::debug_core_error(plain.result.error());

  // Forced: nothing to delete, prune, and a branch that no longer exists is no error.
  Removal forced = remove({.repo = r.repo, .dest = wt, .force = true, .branch = "feat"});
  ASSERT_TRUE(forced.result.has_value()) << errors::debug_core_error(forced.result.error());
  EXPECT_EQ(*forced.result, std::nullopt);
  EXPECT_EQ(forced.types().back(), "completed");
  // Third from the end means that only the step's completion and the final event follow: the
  // missing branch wrote no log line.
  EXPECT_EQ(forced.types()[forced.types().size() - 3], "step_started 3 git_branch_delete");
}

TEST(RemoveWorktree, BranchThatCannotBeDeletedIsReportedNotFailed) {
  Repo r;
  const fs::path wt = r.add("feat");
  test::GitStub stub;
  // Only `git branch` is replaced; the worktree is removed by the real git.
  stub.reply("branch", 0, 1, "error: cannot delete branch 'feat' used by worktree");
  Removal run = remove({.repo = r.repo, .dest = wt, .force = false, .branch = "feat"});
  // The worktree is already gone at this point, so the call succeeds and the branch error travels
  // inside the success value.
  ASSERT_TRUE(run.result.has_value()) << errors::debug_core_error(run.result.error());
  EXPECT_EQ(*run.result, "error: cannot delete branch 'feat' used by worktree");
  EXPECT_EQ(run.logs(), (std::vector<std::string>{"error: cannot delete branch 'feat' used by worktree"}));
  EXPECT_EQ(run.events.back()["branch_delete_error"], "error: cannot delete branch 'feat' used by worktree");
}

TEST(RemoveWorktree, RefusedBranchNameChangesNothing) {
  Repo r;
  const fs::path wt = r.add("feat");
  // Git would read this name as an option. It is refused before step 0, so a bad branch cannot
  // cost the worktree.
  Removal run = remove({.repo = r.repo, .dest = wt, .force = true, .branch = "--all"});
  ASSERT_FALSE(run.result.has_value());
  EXPECT_TRUE(run.result.error().is<errors::CheckFailed>()) << errors::debug_core_error(run.result.error());
  EXPECT_EQ(run.types(), (std::vector<std::string>{"started", "failed"}));
  EXPECT_TRUE(fs::exists(wt / "README.md"));
}

}  // namespace
