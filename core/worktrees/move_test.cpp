/*
 * Tests the rename of a worktree folder: first the path check on pairs of texts, then the move in
 * a real repository. Moved sets up a repository with one linked worktree, and GitStub gives chosen
 * answers to worktree commands and records the calls, so that attempts can be counted. The tests
 * of a folder in use sit through the real waits between attempts.
 */
#include "core/worktrees/move.h"

#include <gtest/gtest.h>

#include "tests/support/fake_tralvex.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using Rule = test::FakeTralvex::Rule;

TEST(WorktreeMoveRequest, DestinationMustBeAFolderNameInTheSameParent) {
  struct Case {
    std::string old_dest, new_dest;
    std::string name, cause;  // empty: accepted
  };
  const std::string no_name = "the destination does not end in a folder name";
  const std::string elsewhere = "the rename must stay in the same folder";
  // "C:/w//repo-b" passes because neither the kind of slash nor a doubled one matters. Work
  // against work is refused, as parents are compared by exact case. "/" and "" as the old path
  // have no folder name, hence no parent to keep.
  const Case cases[] = {
      {"C:\\w\\repo-a", "C:/w//repo-b", "", ""},
      {"/w/repo-a", "/w/repo-b/", "", ""},
      {"C:\\w\\repo-a", "C:\\", "C:\\", no_name},
      {"C:\\w\\repo-a", "C:\\work\\..", "C:\\work\\..", no_name},
      {"/w/repo-a", "", "", no_name},
      {"/w/repo-a", "/", "/", no_name},
      {"C:\\w\\repo-a", "C:\\x\\repo-b", "repo-b", elsewhere},
      {"C:\\Work\\a", "C:\\work\\b", "b", elsewhere},
      {"/w/repo-a", "w/repo-b", "repo-b", elsewhere},
      {"/", "/b", "b", elsewhere},
      {"", "b", "b", elsewhere},
  };
  for (const Case& c : cases) {
    auto r = worktrees::validate_worktree_move(c.old_dest, c.new_dest);
    if (c.cause.empty()) {
      EXPECT_TRUE(r.has_value()) << c.old_dest << " -> " << c.new_dest;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.old_dest << " -> " << c.new_dest;
    EXPECT_EQ(r.error(), errors::CoreError(errors::InvalidFolderName{.name = c.name, .cause = c.cause}));
  }
  // The shared folder-name check answers unchanged.
  auto dot = worktrees::validate_worktree_move("/w/a", "/w/b.");
  ASSERT_FALSE(dot.has_value());
  const auto* refused = dot.error().get<errors::InvalidFolderName>();
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->name, "b.");
  // The wording belongs to the shared check; here it is enough that the parent comparison was not
  // what refused "b.".
  EXPECT_NE(refused->cause, elsewhere);
}

// Members are initialised in the order of declaration, so dir has to stay first: the three paths
// are built from it. new_dest is only a name and is not created.
struct Moved {
  test::TempDir dir;
  fs::path repo = dir / "repo";
  fs::path old_dest = dir / "wt" / "a";
  fs::path new_dest = dir / "wt" / "b";
  Moved() {
    test::git(dir.path(), {"init", "-q", "-b", "main", repo.string()});
    test::commit_file(repo, "README.md", "hi\n", "init");
    // The new branch starts at HEAD, so the commit above has to exist first.
    test::git(repo, {"worktree", "add", "-q", "-b", "a", old_dest.string()});
  }
};

TEST(WorktreeMove, RetriesWhileTheFolderIsInUse) {
  Moved m;
  test::GitStub stub;
  // Only the first call gets this refusal; the second reaches git and really moves the folder. The
  // upper case shows that the classifier ignores letter case.
  stub.reply("worktree", 1, 128, "fatal: failed to move: PERMISSION DENIED");
  ASSERT_TRUE(worktrees::git_worktree_move(m.repo, m.old_dest, m.new_dest, std::nullopt).has_value());
  EXPECT_EQ(stub.calls_of("worktree").size(), 2u);
  EXPECT_TRUE(fs::exists(m.new_dest / "README.md"));
  // git finds the branch from inside the moved folder only if its records followed the move.
  EXPECT_EQ(test::git(m.new_dest, {"rev-parse", "--abbrev-ref", "HEAD"}), "a\n");
}

TEST(WorktreeMove, FolderThatStaysInUse) {
  struct Case {
    bool listed;
    errors::CoreError want;
  };
  Moved m;
  // One Moved serves both cases, because a move that fails leaves the folder where it was.
  for (const Case& c : {Case{false, errors::WorktreeBusy{.path = m.old_dest}},
                        Case{true, errors::WorktreeSyncedByTralvex{.path = m.old_dest}}}) {
    test::FakeTralvex tx(Rule::Release);
    if (c.listed) tx.list_targets({m.old_dest.string()});
    test::GitStub stub;
    // With 0 in place of 1 the refusal repeats for every call, so all three attempts are used.
    stub.reply("worktree", 0, 128, "fatal: Directory not empty");
    const auto start = std::chrono::steady_clock::now();
    auto r = worktrees::git_worktree_move(m.repo, m.old_dest, m.new_dest, tx.config());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.want);
    EXPECT_EQ(stub.calls_of("worktree").size(), 3u);
    // The two waits, 500 and 1000 ms, are the least the three attempts can take.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // The release is requested once per move, not once per attempt, and only for a listed folder.
    EXPECT_EQ(tx.requests().size(), c.listed ? 1u : 0u);
  }
  EXPECT_TRUE(fs::exists(m.old_dest / "README.md"));
}

TEST(WorktreeMove, OtherRefusalIsOneAttempt) {
  Moved m;
  // A file at the new path makes git itself refuse; the stub has no reply set and only counts the
  // calls.
  test::write_file(m.new_dest, "a file in the way");
  test::GitStub stub;
  auto r = worktrees::git_worktree_move(m.repo, m.old_dest, m.new_dest, std::nullopt);
  ASSERT_FALSE(r.has_value());
  const auto* git = r.error().get<errors::GitFailed>();
  ASSERT_NE(git, nullptr) << errors::debug_core_error(r.error());
  EXPECT_EQ(git->command, "worktree move");
  EXPECT_TRUE(git->stderr_.find("already exists") != std::string::npos) << git->stderr_;
  EXPECT_FALSE(git->stderr_.ends_with("\n"));
  EXPECT_EQ(stub.calls_of("worktree").size(), 1u);
}

}  // namespace
