/*
 * Builds real worktrees and checks what list_pending_changes reports for them: the status, size
 * and order of each kind of change, the changes that leave no record, the error for a missing
 * folder, and the cut at the limit.
 */
#include "core/listing/pending_changes.h"

#include <gtest/gtest.h>

#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using listing::PendingChange;
using listing::PendingChangeStatus;

TEST(PendingChanges, StatusesPathsSizesAndOrder) {
  test::TempDir dir;
  test::RemoteRepos repo(dir.path());
  const fs::path wt = repo.clone();
  test::commit_file(wt, "old-name.txt", "rename me\n", "r");
  test::commit_file(wt, "deleted.txt", "d\n", "d");
  test::commit_file(wt, "link-target.txt", "t\n", "t");
  // The content stays the same, so the rename is detected and listed under the new name with its
  // 10 bytes.
  test::git(wt, {"mv", "old-name.txt", "new-name.txt"});
  // Has no entry in the expected list, because a deleted file has no size to read; a-link is
  // missing there too, as links are left out.
  fs::remove(wt / "deleted.txt");
  test::write_file(wt / "README.md", "changed!\n");
  test::write_file(wt / "added.txt", "a\n");
  test::git(wt, {"add", "added.txt"});
  // Editing after staging keeps the status Added, but the size is the one on disk: 15 bytes, not
  // the 2 that were staged.
  test::write_file(wt / "added.txt", "a, then edited\n");
  test::write_file(wt / "untracked-dir" / "deep" / "file.bin", std::string(1000, 'z'));
  fs::create_symlink("link-target.txt", wt / "a-link");

  auto r = listing::list_pending_changes(wt);
  ASSERT_TRUE(r) << errors::fmt_core_error(r.error());
  // Ascending bytes put the capital 'R' of README.md before the lower-case names.
  const std::vector<PendingChange> expected = {
      {"README.md", PendingChangeStatus::Modified, 9},
      {"added.txt", PendingChangeStatus::Added, 15},
      {"new-name.txt", PendingChangeStatus::Renamed, 10},
      {"untracked-dir/deep/file.bin", PendingChangeStatus::Untracked, 1000},
  };
  EXPECT_EQ(r->entries, expected);
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(listing::status_name(PendingChangeStatus::Untracked), "untracked");

  auto missing = listing::list_pending_changes(dir / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get<errors::Io>()->context, "abriendo worktree " + (dir / "nowhere").string());
}

TEST(PendingChanges, CutAtFiveThousandEntries) {
  test::TempDir dir;
  const fs::path wt = dir / "r";
  test::git(dir.path(), {"init", "-q", wt.string()});
  for (int i = 0; i < 5000; ++i) test::write_file(wt / ("f" + std::to_string(i)), "");
  auto exact = listing::list_pending_changes(wt);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->entries.size(), 5000u);
  // The flag is set on reaching the limit, so exactly 5000 files already count as truncated.
  EXPECT_TRUE(exact->truncated);
  // The order is by bytes and not by number: f10 comes before f2.
  EXPECT_TRUE(std::is_sorted(exact->entries.begin(), exact->entries.end(),
                             [](const auto& a, const auto& b) { return a.rel_path < b.rel_path; }));
  // With 4999 files the limit is not reached and the flag stays false.
  fs::remove(wt / "f0");
  auto fewer = listing::list_pending_changes(wt);
  EXPECT_EQ(fewer->entries.size(), 4999u);
  EXPECT_FALSE(fewer->truncated);
}
