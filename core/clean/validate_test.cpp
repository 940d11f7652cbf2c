/*
 * Runs the path rule over a table of texts and compares the whole error, context and cause, for
 * each refused one.
 */
#include <gtest/gtest.h>

#include "core/clean/validate.h"

namespace clean {
namespace {

TEST(ValidateRelativePath, Table) {
  const std::string empty = "the path cannot be empty";
  const std::string absolute = "the path must be relative, not absolute";
  const std::string parent = "the path cannot contain '..'";
  struct Case {
    std::string text;
    std::string cause;  // empty: accepted
  };
  // "/a/../b" breaks two rules and expects the absolute cause, since that check runs first. "1:x"
  // and "ab:c" pass because a drive is one ASCII letter before the colon.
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
  };
  for (const auto& c : cases) {
    auto r = validate_relative_path(c.text);
    if (c.cause.empty()) {
      EXPECT_TRUE(r) << c.text;
      // An accepted text has no error to compare, so the checks below are skipped.
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), errors::CoreError(errors::Io{.context = "relative path " + c.text, .cause = c.cause})) << c.text;
  }
}

}  // namespace
}  // namespace clean
