/*
 * Tests the removal and restoring of links on a real temporary folder tree, and the two text
 * classifiers on sample messages. The first test runs one whole cycle: it builds links of several
 * kinds and depths, removes them, checks that their targets kept their content, occupies two of
 * the freed places and then restores. Its steps depend on that order, since the restore works from
 * the list that the removal answered. The other two tests stand alone.
 */
#include "core/worktrees/links.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

// symlink_status examines the entry itself, so a dangling link still counts as a link; fs::status
// would report its missing target.
bool is_link(const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }

TEST(LinkNeutralisation, RemovesLinksWithoutTouchingTargetsAndRestoresEachOne) {
  test::TempDir dir;
  const fs::path outside = dir / "outside";
  test::write_file(outside / "keep.txt", "precious\n");
  // The explicit length keeps the leading NUL; from the literal alone the string would be empty.
  test::write_file(outside / "sub" / "deep.bin", std::string("\0\1\2", 3));
  const fs::path wt = dir / "wt";
  test::write_file(wt / "src" / "main.cpp", "int main() {}\n");
  fs::create_directory_symlink(outside, wt / "shared");                       // top-level junction
  fs::create_symlink(outside / "keep.txt", wt / "note.txt");                  // top-level file link
  fs::create_symlink("../nowhere", wt / "gone");                               // dangling, relative
  fs::create_directory_symlink(outside, wt / "src" / "nested");               // nested, any depth
  // The letter case differs from node_modules, yet the depth limit must apply: pkg/link goes,
  // pkg/lib/far stays.
  fs::create_directories(wt / "Node_Modules" / "pkg" / "lib");
  fs::create_directory_symlink(outside, wt / "Node_Modules" / "pkg" / "link");  // removed: 2 levels
  fs::create_directory_symlink(outside, wt / "Node_Modules" / "pkg" / "lib" / "far");  // stays: 3 levels
  fs::create_directories(wt / "x" / ".GIT");
  fs::create_directory_symlink(outside, wt / "x" / ".GIT" / "hidden");        // never walked

  auto unlinked = worktrees::unlink_reparse_points(wt);
  ASSERT_TRUE(unlinked.has_value()) << errors::debug_core_error(unlinked.error());
  // The top level comes first; every link keeps its exact text.
  ASSERT_GE(unlinked->size(), 3u);
  // The three top-level links may come in any order among themselves, so they are sorted before
  // the comparison.
  std::vector<fs::path> top = {(*unlinked)[0].link, (*unlinked)[1].link, (*unlinked)[2].link};
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<fs::path>{wt / "gone", wt / "note.txt", wt / "shared"}));
  std::vector<worktrees::UnlinkedLink> sorted = *unlinked;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.link < b.link; });
  // Upper case sorts before lower case, which puts Node_Modules first. Comparing the whole list
  // also shows that far and hidden were not reported.
  EXPECT_EQ(sorted, (std::vector<worktrees::UnlinkedLink>{{wt / "Node_Modules" / "pkg" / "link", outside},
                                                    {wt / "gone", "../nowhere"},
                                                    {wt / "note.txt", outside / "keep.txt"},
                                                    {wt / "shared", outside},
                                                    {wt / "src" / "nested", outside}}));
  for (const auto& e : sorted) EXPECT_FALSE(fs::exists(fs::symlink_status(e.link))) << e.link;
  EXPECT_TRUE(is_link(wt / "Node_Modules" / "pkg" / "lib" / "far"));
  EXPECT_TRUE(is_link(wt / "x" / ".GIT" / "hidden"));
  EXPECT_EQ(test::read_file(outside / "keep.txt"), "precious\n");
  EXPECT_EQ(test::read_file(outside / "sub" / "deep.bin"), std::string("\0\1\2", 3));

  // Restore: folder, file and dangling links all come back with their text; a taken place (a
  // dangling link counts) is left alone.
  test::write_file(wt / "src" / "nested", "taken meanwhile");
  // The text leads to pkg/elsewhere, which does not exist, so a check that followed the link would
  // take this place for free.
  fs::create_symlink("elsewhere", wt / "Node_Modules" / "pkg" / "link");
  worktrees::restore_links(*unlinked);
  EXPECT_EQ(fs::read_symlink(wt / "shared"), outside);
  EXPECT_EQ(test::read_file(wt / "shared" / "keep.txt"), "precious\n");
  EXPECT_EQ(fs::read_symlink(wt / "note.txt"), outside / "keep.txt");
  EXPECT_EQ(fs::read_symlink(wt / "gone"), "../nowhere");
  EXPECT_EQ(test::read_file(wt / "src" / "nested"), "taken meanwhile");
  EXPECT_EQ(fs::read_symlink(wt / "Node_Modules" / "pkg" / "link"), "elsewhere");
}

// A top level that cannot be listed must give an error, not an empty list that reads as "no links
// here".
TEST(LinkNeutralisation, UnlistableFolderIsAnIoError) {
  test::TempDir dir;
  auto r = worktrees::unlink_reparse_points(dir / "missing");
  ASSERT_FALSE(r.has_value());
  const auto* io = r.error().get<errors::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->context, "read_dir " + (dir / "missing").string() + " (pre git worktree remove)");
}

TEST(LinkNeutralisation, ClassifiesErrorTexts) {
  struct Case {
    const char* text;
    bool in_use;
    bool not_worktree;
  };
  // The letter case varies, so the match must ignore it. "Invalid argument" shares its opening
  // "failed to delete" with the first row but is not in use: the reason decides. The last row
  // belongs to neither class.
  const Case cases[] = {
      {"error: failed to delete 'x': Permission Denied", true, false},
      {"fatal: DIRECTORY NOT EMPTY", true, false},
      {"The process cannot access the file because it is being used by another process.", true, false},
      {"failed to delete 'x': Access is DENIED", true, false},
      {"error: failed to delete 'x': Invalid argument", false, false},
      {"fatal: '/w/a' is not a working tree", false, true},
      {"fatal: validation failed, cannot remove working tree", false, true},
      {"fatal: '/w/a' is not a valid path", false, true},
      {"fatal: 'x' contains modified or untracked files, use --force to delete it", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(worktrees::looks_like_file_in_use(c.text), c.in_use) << c.text;
    EXPECT_EQ(worktrees::looks_like_not_a_worktree(c.text), c.not_worktree) << c.text;
  }
}

}  // namespace
