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
  const std::string after = test::commit_file(w, "README.md", "committed\n", "clash");
  auto popped = pop(w, before, *pushed->created_stash);
  ASSERT_TRUE(popped) << errors::fmt_core_error(popped.error());
  ASSERT_TRUE(*popped);
  EXPECT_EQ(**popped, (Conflict{.head_before = before, .head_after = after, .stash = *pushed->created_stash}));
}

// git stash fails silently on a held index lock; the push still names the lock, and a pop of an
// entry that is gone says so instead of reporting a conflict.
TEST(Stash, HeldIndexLockAndAGoneEntry) {
  test::RemoteRepos repos;
  const fs::path w = repos.clone();
  test::write_file(w / "README.md", "changed\n");
  const fs::path lock = fs::canonical(w / ".git") / "index.lock";
  test::write_file(lock, "");
  auto locked = push(w, "korvane-manager-pull");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), errors::CoreError(errors::GitIndexLocked{.command = "stash push -u", .lock_path = lock.string()}));
  fs::remove(lock);
  EXPECT_EQ(test::read_file(w / "README.md"), "changed\n");

  auto pushed = push(w, "korvane-manager-pull");
  ASSERT_TRUE(pushed && pushed->created_stash);
  test::git(w, {"stash", "drop", "-q"});
  auto popped = pop(w, *git_ops::rev_parse_head(w), *pushed->created_stash);
  ASSERT_FALSE(popped);
  EXPECT_TRUE(popped.error().is<errors::StashGone>());
}

}  // namespace
}  // namespace engine::stash
