/*
 * Builds real files and links in a temporary folder and runs the link helpers on them. One test
 * takes write permission off a small tree and checks the modes after it is cleared; the other
 * passes paths with a NUL byte and checks that nothing was removed.
 */
#include "core/platform/links.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

TEST(ReadOnlyTree, OwnerBitsComeBackAndLinksAreSkipped) {
  test::TempDir dir;
  test::write_file(dir / "out" / "target.txt", "t");
  ::chmod((dir / "out" / "target.txt").c_str(), 0444);
  test::write_file(dir / "t" / "a" / "f.txt", "f");
  ::chmod((dir / "t" / "a" / "f.txt").c_str(), 0444);
  ::chmod((dir / "t" / "a").c_str(), 0555);
  fs::create_symlink(dir / "out" / "target.txt", dir / "t" / "link");
  ::chmod((dir / "t").c_str(), 0500);  // the root itself too
  platform::links::clear_read_only_tree(dir / "t");
  // Just the owner's missing write bit returns: 0500 gives 0700, 0555 gives 0755 and 0444 gives
  // 0644.
  EXPECT_EQ(0777 & test::mode_of(dir / "t"), 0700u);
  EXPECT_EQ(0777 & test::mode_of(dir / "t" / "a"), 0755u);
  EXPECT_EQ(0777 & test::mode_of(dir / "t" / "a" / "f.txt"), 0644u);
  // Reached through the symlink alone, so it must keep 0444: following the link would change a
  // file outside the tree.
  EXPECT_EQ(0777 & test::mode_of(dir / "out" / "target.txt"), 0444u);
  ::chmod((dir / "out" / "target.txt").c_str(), 0644);
}

// The system calls would stop at the NUL: "<folder>/\0" would remove the empty folder, "<file>\0"
// the file.
TEST(RemoveLink, ANulInThePathIsRefused) {
  test::TempDir dir;
  fs::create_directories(dir / "empty");
  test::write_file(dir / "f", "x");
  const std::string nul(1, '\0');
  for (const fs::path& p : {fs::path((dir / "empty").native() + "/" + nul), fs::path((dir / "f").native() + nul)})
    EXPECT_EQ(platform::links::remove_link(p), std::make_error_code(std::errc::invalid_argument)) << p;
  EXPECT_TRUE(fs::is_directory(dir / "empty"));
  EXPECT_TRUE(fs::exists(dir / "f"));
}

}  // namespace
