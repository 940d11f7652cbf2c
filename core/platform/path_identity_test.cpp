/*
 * Feeds path texts to the comparison, containment and absoluteness functions; the paths need not
 * exist, as the texts alone decide.
 */
#include "core/platform/path_identity.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(PathIdentity, ComparesComponentsWithSlashAsTheOnlySeparator) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/a/b", "/a/b", true},
           {"/a//b/", "/a/b", true},
           {"/a/./b/.", "/a/b", true},
           {"//a/b", "/a/b", true},
           {"/a/B", "/a/b", false},
           {"/a\\b", "/a/b", false},
           {"/a/../b", "/b", false},
           {"a/b", "/a/b", false},
           {"/", "//", true},
       }) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
}

TEST(PathIdentity, ContainmentAndAbsoluteness) {
  EXPECT_TRUE(path_within("/r/.git/worktrees/x", "/r/.git/"));
  EXPECT_TRUE(path_within("/r/.git", "/r/./.git"));
  // ".gitx" starts with the letters of ".git" but is a different component, so a plain string
  // prefix test would fail here.
  EXPECT_FALSE(path_within("/r/.gitx/worktrees", "/r/.git"));
  EXPECT_FALSE(path_within("/r", "/r/.git"));
  // A relative text is not within an absolute one, whatever the components.
  EXPECT_FALSE(path_within("r/.git", "/r"));
  EXPECT_TRUE(is_absolute_path("/x"));
  EXPECT_FALSE(is_absolute_path("x/y"));
  EXPECT_FALSE(is_absolute_path("C:\\x"));
  EXPECT_FALSE(is_absolute_path(""));
}

}  // namespace
}  // namespace platform
