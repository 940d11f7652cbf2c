/*
 * Runs the stash functions push, pop, current_sha and position against git repositories built by
 * the test fixtures, with git_ops supplying HEAD and the status. The tests carry the id that push
 * returns into pop or position, then compare the result with git's own output or with the file
 * contents. Each test clones its own repositories, so none relies on another having run first.
 */
#include "core/engine/stash.h"

#include <gtest/gtest.h>

#include "core/engine/git_ops.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace engine::stash {
namespace {

namespace fs = std::filesystem;

TEST(Stash, StatusAndStashRoundTrip) {
  test::RemoteRepos repos;
  const fs::path w = repos.clone();
  auto clean = git_ops::has_local_changes(w);
  ASSERT_TRUE(clean);
  EXPECT_FALSE(*clean);

  // Nothing to stash: git exits 0 and refs/stash stays absent.
  auto nothing = push(w, "korvane-manager-sync");
  ASSERT_TRUE(nothing) << errors::fmt_core_error(nothing.error());
  EXPECT_EQ(nothing->created_stash, std::nullopt);

  test::write_file(w / "README.md", "changed\n");
  auto lines = git_ops::status_lines(w);
  ASSERT_TRUE(lines);
  // In git's short status the first column is the index and the second the working tree, so the
  // leading space marks an unstaged change and must survive the reading.
  EXPECT_EQ(*lines, (std::vector<std::string>{" M README.md"}));

  auto pushed = push(w, "korvane-manager-sync");
  ASSERT_TRUE(pushed);
  ASSERT_TRUE(pushed->created_stash);
  EXPECT_EQ(*current_sha(w), pushed->created_stash);
  EXPECT_NE(test::git(w, {"stash", "list"}).find("korvane-manager-sync"), std::string::npos);
  EXPECT_FALSE(*git_ops::has_local_changes(w));

  const std::string head = *git_ops::rev_parse_head(w);
  auto popped = pop(w, head, *pushed->created_stash);
  ASSERT_TRUE(popped);
  // A successful pop has two layers: the outer one says the pop was carried out, the inner
  // optional holds a Conflict. Empty therefore means the entry applied without one.
  EXPECT_EQ(*popped, std::nullopt);
  EXPECT_EQ(test::read_file(w / "README.md"), "changed\n");
}

TEST(Stash, ConflictingPopAnswersTheRecord) {
  test::RemoteRepos repos;
  const fs::path w = repos.clone();
  test::write_file(w / "README.md", "stashed\n");
  auto pushed = push(w, "korvane-manager-update");
  ASSERT_TRUE(pushed && pushed->created_stash);
  const std::string before = *git_ops::rev_parse_head(w);
  // This commit rewrites the same line the stash changed, which is what makes the pop conflict.
  // HEAD is read before it, so the record's head_before must match the id handed to pop and
  // head_after the new commit.
  const std::string after = test::commit_file(w, "README.md", "committed\n", "clash");
  auto popped = pop(w, before, *pushed->created_stash);
  ASSERT_TRUE(popped) << errors::fmt_core_error(popped.error());
  ASSERT_TRUE(*popped);
  EXPECT_EQ(**popped, (Conflict{.head_before = before, .head_after = after, .stash = *pushed->created_stash}));
}

// git ends its output with a newline, while the functions under test answer bare ids.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The stash top, its entries' order and HEAD are read without starting git where the repository
// allows; each answer must be git's own, from a linked worktree, with packed references, and from
// places the in-process reader leaves to git (a subfolder, an unborn branch).
TEST(Stash, ReadsWithoutGitAgreeWithGit) {
  test::RemoteRepos repos;
  const fs::path w = repos.clone();
  const fs::path linked = repos.root() / "linked";
  // A linked worktree has its own HEAD but shares refs/stash with the main one, so entries pushed
  // in one must be seen from both.
  test::git(w, {"worktree", "add", "-q", "-b", "side", linked.string()});
  test::commit_file(linked, "side.txt", "side\n", "side commit");
  std::vector<std::string> entries;  // oldest first
  for (const char* text : {"one\n", "two\n", "three\n"}) {
    test::write_file(linked / "README.md", text);
    auto pushed = push(linked, "korvane-manager-pull");
    ASSERT_TRUE(pushed && pushed->created_stash);
    entries.push_back(*pushed->created_stash);
  }
  const auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const fs::path& at : {w, linked}) {
      EXPECT_EQ(*current_sha(at), trimmed(test::git(at, {"rev-parse", "refs/stash"})));
      EXPECT_EQ(*git_ops::rev_parse_head(at), trimmed(test::git(at, {"rev-parse", "HEAD"})));
      // Position 0 is the newest entry while the vector starts with the oldest: of three entries,
      // entries[0] is expected at 3 - 1 - 0 = 2 and entries[2] at 0.
      for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(*position(at, entries[i]), entries.size() - 1 - i);
      EXPECT_EQ(*position(at, std::string(40, '0')), std::nullopt);
    }
    // The side commit keeps the two HEADs apart; were they equal, a reader that resolved HEAD in
    // the wrong worktree would go unnoticed.
    EXPECT_NE(*git_ops::rev_parse_head(w), *git_ops::rev_parse_head(linked));
  };
  check("loose references");
  test::git(w, {"pack-refs", "--all"});
  check("packed references");

  fs::create_directories(linked / "sub");
  EXPECT_EQ(*git_ops::rev_parse_head(linked / "sub"), *git_ops::rev_parse_head(linked));
  EXPECT_EQ(*current_sha(linked / "sub"), entries.back());

  const fs::path unborn = repos.root() / "unborn";
  fs::create_directories(unborn);
  // A repository without commits has a HEAD that names a branch with no commit yet. The stash
  // reads answer empty, while reading HEAD is an error whose text names the git command.
  test::git(unborn, {"init", "-q"});
  EXPECT_EQ(*current_sha(unborn), std::nullopt);
  EXPECT_EQ(*position(unborn, entries.back()), std::nullopt);
  auto head = git_ops::rev_parse_head(unborn);
  ASSERT_FALSE(head);
  EXPECT_NE(errors::fmt_core_error(head.error()).find("rev-parse HEAD"), std::string::npos)
      << errors::fmt_core_error(head.error());
}

// git stash fails silently on a held index lock; the push still names the lock, and a pop of an
// entry that is gone says so instead of reporting a conflict.
TEST(Stash, HeldIndexLockAndAGoneEntry) {
  test::RemoteRepos repos;
  const fs::path w = repos.clone();
  test::write_file(w / "README.md", "changed\n");
  // git creates this file to take the lock, so its mere existence makes the push fail. The path is
  // made canonical because the error's lock_path is compared as an exact string.
  const fs::path lock = fs::canonical(w / ".git") / "index.lock";
  test::write_file(lock, "");
  auto locked = push(w, "korvane-manager-pull");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), errors::CoreError(errors::GitIndexLocked{.command = "stash push -u", .lock_path = lock.string()}));
  fs::remove(lock);
  EXPECT_EQ(test::read_file(w / "README.md"), "changed\n");

  auto pushed = push(w, "korvane-manager-pull");
  ASSERT_TRUE(pushed && pushed->created_stash);
  // Dropping the only entry leaves the id held in pushed without a stash entry behind it.
  test::git(w, {"stash", "drop", "-q"});
  auto popped = pop(w, *git_ops::rev_parse_head(w), *pushed->created_stash);
  ASSERT_FALSE(popped);
  EXPECT_TRUE(popped.error().is<errors::StashGone>());
}

}  // namespace
}  // namespace engine::stash
