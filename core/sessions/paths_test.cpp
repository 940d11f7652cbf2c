/*
 * Pins how remap_path picks a remap and joins the rest of the path onto its target, comparing
 * whole output texts.
 */
#include "core/sessions/paths.h"

#include <gtest/gtest.h>

namespace sessions {
namespace {

TEST(SessionPaths, RemapFirstMatchWins) {
  const std::vector<PathRemap> remaps = {{"D:\\old", "E:\\new"}, {"D:\\", "F:\\"}};
  EXPECT_EQ(remap_path(remaps, "d:\\OLD\\a\\B"), "E:\\new/a/B");
  EXPECT_EQ(remap_path(remaps, "D:\\old"), "E:\\new");
  // The first remap does not contain this folder, so the second answers; its target keeps the
  // trailing backslash and the joining '/' follows it.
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
