/*
 * Runs one table of path texts through the splitter and compares each result with the exact
 * component list, by kind and by text.
 */
#include "core/paths/windows_components.h"

#include <gtest/gtest.h>

namespace {

using paths::windows::Component;
using K = paths::windows::ComponentKind;

TEST(WindowsComponents, SplitsAsWindowsDoes) {
  struct Case {
    std::string_view text;
    // The defaulted operator== compares kind and text, so an implied root must be listed with an
    // empty text and a written one with its separator.
    std::vector<Component> want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"api", {{K::Normal, "api"}}},
      {"api\\", {{K::Normal, "api"}}},
      {"a/./b//", {{K::Normal, "a"}, {K::Normal, "b"}}},
      {"./a", {{K::CurDir, "."}, {K::Normal, "a"}}},
      {"a\\..", {{K::Normal, "a"}, {K::ParentDir, ".."}}},
      {"\\a", {{K::RootDir, "\\"}, {K::Normal, "a"}}},
      {"C:", {{K::Prefix, "C:"}}},
      {"c:a", {{K::Prefix, "c:"}, {K::Normal, "a"}}},
      {"C:\\a", {{K::Prefix, "C:"}, {K::RootDir, "\\"}, {K::Normal, "a"}}},
      {"\\\\srv\\share\\a", {{K::Prefix, "\\\\srv\\share"}, {K::RootDir, "\\"}, {K::Normal, "a"}}},
      {"//srv/share", {{K::Prefix, "//srv/share"}, {K::RootDir, ""}}},
      {"\\\\?\\C:\\x", {{K::Prefix, "\\\\?\\C:"}, {K::RootDir, "\\"}, {K::Normal, "x"}}},
      {"\\\\?\\UNC\\s\\h", {{K::Prefix, "\\\\?\\UNC\\s\\h"}, {K::RootDir, ""}}},
      {"\\\\.\\COM1", {{K::Prefix, "\\\\.\\COM1"}, {K::RootDir, ""}}},
      // "\\" without a server and share is a root, not a prefix.
      {"\\\\a", {{K::RootDir, "\\"}, {K::Normal, "a"}}},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the printed text
  // tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(paths::windows::components(c.text), c.want) << c.text;
}

}  // namespace
