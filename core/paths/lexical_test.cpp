/*
 * Checks the text-only path functions, mostly with tables of inputs and expected results, so no
 * files are needed. The tests move from native paths, where "\" is an ordinary character, to loose
 * texts, where it separates, and end with the texts refused as paths.
 */
#include <gtest/gtest.h>

#include "core/paths/lexical.h"

namespace paths {
namespace {

namespace fs = std::filesystem;

TEST(NativePath, FileNameAndParent) {
  struct Case {
    std::string path;
    std::optional<std::string> name, parent;
  };
  // {} stands for no result and "" for an empty path. "./a" keeps its leading dot, so its parent
  // is "."; "a/.." has no name but does have a parent.
  const Case cases[] = {
      {"/a/b", "b", "/a"},     {"/a/b/", "b", "/a"},   {"a//b/./", "b", "a"}, {"./a", "a", "."},
      {"name", "name", ""},    {"/a", "a", "/"},       {"a/..", {}, "a"},     {".", {}, ""},
      {"/", {}, {}},           {"", {}, {}},           {"a\\b", "a\\b", ""},
  };
  for (const auto& c : cases) {
    auto name = file_name(c.path);
    auto up = parent(c.path);
    // Both sides become optional strings, so a missing result and an empty one are not taken for
    // each other.
    EXPECT_EQ(name ? std::optional(name->native()) : std::nullopt, c.name) << c.path;
    EXPECT_EQ(up ? std::optional(up->native()) : std::nullopt, c.parent) << c.path;
  }
}

TEST(NativePath, FileNameText) {
  // Paths without a last name, "/w/.." and "/", come back whole. The byte ff is not valid UTF-8
  // and turns into U+FFFD, which is ef bf bd.
  const std::pair<std::string, std::string> cases[] = {
      {"/w/feat", "feat"}, {"/w/feat/", "feat"}, {"/w/feat/.", "feat"}, {"/w/..", "/w/.."}, {"/", "/"},
      {"/w/a\xff", "a\xef\xbf\xbd"},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(file_name_text(path), text) << path;
}

TEST(NativePath, EqualByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // "/a/../b" differs from "/b" because ".." is never resolved: behind a link, the two could be
  // different folders.
  const Case cases[] = {
      {"/a/b", "/a/b", true},     {"/a//b/", "/a/b", true},  {"/a/./b/.", "/a/b", true},  {"//a/b", "/a/b", true},
      {"/", "//", true},          {"/a/B", "/a/b", false},   {"/a\\b", "/a/b", false},    {"/a/../b", "/b", false},
      {"/a/b/..", "/a", false},   {"a/b", "/a/b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(components_equal(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(NativePath, Within) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  // "/r/.gitx" begins with the text "/r/.git" but is another component, so it lies outside.
  // "r/.git" lacks the root component that "/r" starts with.
  const Case cases[] = {
      {"/a/b/c", "/a/b", true},   {"/a/b", "/a/b", true},    {"/a/b", "/a/b/", true},     {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},      {"/a/B", "/a/b", false},   {"/x/a/b", "/a", false},     {"r/.git", "/r", false},
      {"/r/.git/worktrees/x", "/r/.git/", true},             {"/r/.git", "/r/./.git", true},
      {"/r/./.git/x", "/r/.git", true},                      {"/r/.gitx/worktrees", "/r/.git", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_within(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

TEST(LoosePath, EitherSeparatorAndNoDots) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(loose_components("C:\\a\\./b//"), (V{"C:", "a", "b"}));
  // Only "." is dropped; ".." stays, since removing it would change the path meant.
  EXPECT_EQ(loose_components("./.."), (V{".."}));
  EXPECT_EQ(loose_components(""), V{});
  EXPECT_TRUE(loose_rooted("\\a"));
  EXPECT_TRUE(loose_rooted("/a"));
  EXPECT_FALSE(loose_rooted("a/"));
  EXPECT_FALSE(loose_rooted(""));
  EXPECT_TRUE(loose_equal("/a\\b\\", "\\a/./b"));
  EXPECT_FALSE(loose_equal("/a/b", "a/b"));
  EXPECT_FALSE(loose_equal("/a/B", "/a/b"));
  // Blanks belong to the component, so " b" keeps its space.
  EXPECT_EQ(loose_components("a/./ b/../", true), (V{"a", ".", " b", ".."}));
  // The leading separators leave nothing, so "?" becomes the first component; this is why the next
  // table finds "\\?\C:\Work" outside "C:\Work".
  EXPECT_EQ(loose_components("\\\\?\\C:\\Work", true), (V{"?", "C:", "Work"}));
  EXPECT_EQ(loose_components("//\\", true), V{});
}

TEST(LoosePath, RecordedFoldersFoldCaseAndKeepDots) {
  using K = Subpath::Kind;
  struct Case {
    const char* folder;
    const char* path;
    Subpath sub;
  };
  // The bytes C3 84 and C3 A4 are "Ä" and "ä"; folding covers ASCII letters only, so they differ.
  // In the last rows a folder without components holds "C:\a\b" and "/a", and equals the empty
  // path.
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
    SCOPED_TRACE(std::string(c.folder) + " | " + c.path);
    EXPECT_EQ(loose_subpath(c.path, c.folder), c.sub);
    // All three functions rest on the same comparison, so each row checks that they agree on what
    // is outside.
    EXPECT_EQ(loose_is_within(c.path, c.folder), c.sub.kind != K::Outside);
    EXPECT_EQ(loose_relative_components(c.path, c.folder).has_value(), c.sub.kind != K::Outside);
  }
  // Case is folded for the comparison only; the remaining components keep the path's own spelling.
  EXPECT_EQ(loose_relative_components("c:/work/Src/Lib", "C:\\Work"), (std::vector<std::string>{"Src", "Lib"}));
}

TEST(IsPathText, EverythingButNul) {
  using namespace std::string_literals;
  EXPECT_TRUE(is_path_text(""));
  // Control characters and bytes that are not valid UTF-8 are still path text.
  EXPECT_TRUE(is_path_text("a/b c\x01\xff"));
  // Without the s suffix this literal would arrive as an empty text, which is accepted.
  EXPECT_FALSE(is_path_text("\0"s));
  EXPECT_FALSE(is_path_text("/a/\0"s));
  EXPECT_FALSE(is_path_text("a\0b"s));
}

TEST(ValidateRelativePath, Table) {
  const std::string empty = "the path cannot be empty";
  const std::string absolute = "the path must be relative, not absolute";
  const std::string parent = "the path cannot contain '..'";
  const std::string nul = "the path cannot contain a NUL character";
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string cause;  // empty: accepted
  };
  // Some rows break two rules and so fix the order of the checks: "/a/../b" is absolute first, "
  // \0" has a NUL first. A drive is one ASCII letter and a colon, so "C:x" is refused while "1:x"
  // and "ab:c" pass. The bytes e2 80 83 are U+2003, a space outside ASCII. The last literal is
  // split because "b" would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"", empty},
      {"   ", empty},
      {"\t\n\xe2\x80\x83", empty},
      {"C:\\x", absolute},
      {"C:x", absolute},
      {"\\x", absolute},
      {"/x", absolute},
      {"\\\\server\\share\\x", absolute},
      {"\\\\?\\C:\\x", absolute},
      {"/a/../b", absolute},
      {"a\\..\\b", parent},
      {"a/../b", parent},
      {"..", parent},
      {"a/..", parent},
      {"a\\b", ""},
      {".\\a", ""},
      {"a/b", ""},
      {".", ""},
      {"a/./b//c/", ""},
      {"...", ""},
      {"..a/b..", ""},
      {" a ", ""},
      {"1:x", ""},
      {"ab:c", ""},
      // The system calls would end the path at the NUL: "\0" is the folder itself, "a/\0" is a.
      {"\0"s, nul},
      {"a/\0"s, nul},
      {"a\0/b"s, nul},
      {"\0/.."s, nul},
      {" \0"s, nul},
      {"a\x01" "b", ""},
  };
  for (const auto& c : cases) {
    auto r = validate_relative_path(c.text);
    if (c.cause.empty()) {
      EXPECT_TRUE(r) << c.text;
      // Accepted rows stop here, since the checks below read the error of a failed result.
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), errors::CoreError(errors::Io{.context = "relative path " + c.text, .cause = c.cause})) << c.text;
  }
}

}  // namespace
}  // namespace paths
