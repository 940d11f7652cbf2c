#include "core/repos/discovery.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;

void init_repo(const fs::path& dir) {
  fs::create_directories(dir);
  test::git(dir, {"init", "-q"});
}

std::vector<std::string> names(const std::vector<discovery::DiscoveredRepo>& repos) {
  std::vector<std::string> out;
  for (const auto& r : repos) out.push_back(r.name);
  return out;
}

TEST(Discovery, OnlyDirectChildrenWithGitInByteOrder) {
  test::TempDir dir;
  const fs::path root = dir / "scan";
  init_repo(root / "api");
  init_repo(root / "App");
  test::write_file(root / "api/README", "x");
  test::git(root / "api", {"add", "."});
  test::git(root / "api", {"commit", "-q", "-m", "c"});
  test::git(root / "api", {"worktree", "add", "-q", (root / "linked").string()});  // .git is a file
  fs::create_directories(root / "plain");
  init_repo(root / ".hidden");
  init_repo(root / "group/deep");  // two levels down
  test::write_file(root / "file.txt", "x");
  fs::create_directory_symlink(root / "App", root / "via-link");

  auto found = discovery::scan_repos(root);
  ASSERT_TRUE(found) << errors::debug_core_error(found.error());
  EXPECT_EQ(names(*found), (std::vector<std::string>{"App", "api", "linked", "via-link"}));
  EXPECT_EQ((*found)[0].path, root / "App");
}

TEST(Discovery, RootThatIsNotAFolderGivesNothing) {
  test::TempDir dir;
  test::write_file(dir / "file", "x");
  for (const fs::path& root : {dir / "missing", dir / "file"}) {
    auto found = discovery::scan_repos(root);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
  }
}

}  // namespace
