#include "core/sessions/paths.h"

#include <gtest/gtest.h>

namespace sessions {
namespace {

using V = std::vector<std::string>;
using K = Subpath::Kind;

TEST(SessionPaths, ComponentsSplitAtBothSeparators) {
  EXPECT_EQ(path_components("C:\\\\Work//repo\\"), (V{"C:", "Work", "repo"}));
  EXPECT_EQ(path_components("\\\\server\\share\\x"), (V{"server", "share", "x"}));
  EXPECT_EQ(path_components("\\\\?\\C:\\Work"), (V{"?", "C:", "Work"}));
  EXPECT_EQ(path_components("a/./ b/../"), (V{"a", ".", " b", ".."}));
  EXPECT_EQ(path_components("//\\"), V{});
}

TEST(SessionPaths, MatchingTable) {
  struct Case {
    const char* root;
    const char* path;
    Subpath sub;
  };
  const Case cases[] = {
      {"C:\\Work\\repo", "c:/work/REPO/", {K::Same, ""}},
      {"C:\\Work\\repo", "C:\\Work\\repo\\src\\lib", {K::Below, "src/lib"}},
      {"C:\\Work\\repo", "C:\\Work\\repository", {K::Outside, ""}},
      {"C:\\\\Work//repo", "C:\\Work\\repo\\x", {K::Below, "x"}},
      {"C:\\Work\\repo\\src", "C:\\Work\\repo", {K::Outside, ""}},
      {"C:\\Work\\repo", "C:\\Work\\repo\\..\\other", {K::Below, "../other"}},
      {"/w/\xC3\x84rger", "/w/\xC3\xA4rger", {K::Outside, ""}},
      {"C:\\Work", "\\\\?\\C:\\Work", {K::Outside, ""}},
      {"", "C:\\a\\b", {K::Below, "C:/a/b"}},
      {"\\//", "/a", {K::Below, "a"}},
      {"", "", {K::Same, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " | " + c.path);
    EXPECT_EQ(relative_subpath(c.root, c.path), c.sub);
    EXPECT_EQ(path_is_within(c.root, c.path), c.sub.kind != K::Outside);
    EXPECT_EQ(relative_components(c.root, c.path).has_value(), c.sub.kind != K::Outside);
  }
  EXPECT_EQ(relative_components("C:\\Work", "c:/work/Src/Lib"), (V{"Src", "Lib"}));
}

TEST(SessionPaths, RemapFirstMatchWins) {
  const std::vector<PathRemap> remaps = {{"D:\\old", "E:\\new"}, {"D:\\", "F:\\"}};
  EXPECT_EQ(remap_path(remaps, "d:\\OLD\\a\\B"), "E:\\new/a/B");
  EXPECT_EQ(remap_path(remaps, "D:\\old"), "E:\\new");
  EXPECT_EQ(remap_path(remaps, "D:\\other"), "F:\\/other");
  EXPECT_EQ(remap_path(remaps, "G:\\x"), "G:\\x");
  EXPECT_EQ(remap_path({}, "G:/x//"), "G:/x//");
  EXPECT_EQ(remap_path({{"/home/u/old", "/home/u/new"}}, "/home/u/old/wt"), "/home/u/new/wt");
}

TEST(SessionPaths, RemapSkipsFromWithoutComponents) {
  const std::vector<PathRemap> remaps = {{"", "/everything"}, {"//", "/everything"}, {"/a", "/b"}};
  EXPECT_EQ(remap_path(remaps, "/a/x"), "/b/x");
  EXPECT_EQ(remap_path(remaps, "/c"), "/c");
}

}  // namespace
}  // namespace sessions
