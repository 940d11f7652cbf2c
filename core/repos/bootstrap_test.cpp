/*
 * Tests the stored list against the rules it must meet, then the reader and the JSON writer on
 * small documents written in place, and last the messages for documents that must be refused.
 */
#include "core/repos/bootstrap.h"

#include <gtest/gtest.h>

namespace {

TEST(Bootstrap, StoredListReadsWithRequiredEntriesFirst) {
  auto list = bootstrap::read_bootstrap_repos();
  ASSERT_TRUE(list) << errors::debug_core_error(list.error());
  ASSERT_FALSE(list->repos.empty());
  bool seen_optional = false;
  for (const auto& r : list->repos) {
    EXPECT_NE(r.url.find("example.invalid"), std::string::npos) << r.url;
    EXPECT_FALSE(r.name.empty());
    EXPECT_FALSE(r.default_branch.empty());
    // seen_optional is updated after this check, so the first optional entry passes and a required
    // entry anywhere after it fails.
    EXPECT_FALSE(seen_optional && !r.optional) << "required entries come first: " << r.name;
    seen_optional = seen_optional || r.optional;
  }
  EXPECT_EQ(list->repos.front().default_branch, "4.2");  // a quoted release number stays text
}

TEST(Bootstrap, EntryKeys) {
  auto list = bootstrap::parse_bootstrap_repos(
      "repos:\n"
      "  - {name: a, url: 'https://example.invalid/a.git', default_branch: main}\n"
      "  - {default_branch: '1.0', extra: [1, 2], name: b, url: u, optional: true}\n");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->repos.size(), 2u);
  // The first entry leaves out "optional" and gets false. The second has its keys in another order
  // and an unknown "extra" holding a sequence, which must be skipped without disturbing its
  // neighbours.
  EXPECT_EQ(list->repos[0], (bootstrap::BootstrapRepo{"a", "https://example.invalid/a.git", "main", false}));
  EXPECT_EQ(list->repos[1], (bootstrap::BootstrapRepo{"b", "u", "1.0", true}));

  std::string json;
  bootstrap::write_bootstrap_repos(json, *list);
  EXPECT_EQ(json,
            R"([{"name":"a","url":"https://example.invalid/a.git","default_branch":"main","optional":false},)"
            R"({"name":"b","url":"u","default_branch":"1.0","optional":true}])");
}

// Each case pairs a document with a piece of the expected message. Only a piece is compared,
// because the full text also carries the place and the line and column.
TEST(Bootstrap, BrokenDocumentsFailWholeNamingTheKey) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"repos:\n  - {name: a, url: u}\n", "missing field `default_branch`"},
      {"repos:\n  - {name: a, name: b, url: u, default_branch: m}\n", "duplicate field `name`"},
      {"other: 1\n", "missing field `repos`"},
      {"repos:\n  - {name: a, url: u, default_branch: m, optional: maybe}\n", "expected a boolean"},
  };
  for (const auto& [yaml, needle] : cases) {
    auto list = bootstrap::parse_bootstrap_repos(yaml);
    ASSERT_FALSE(list) << yaml;
    EXPECT_NE(list.error().find(needle), std::string::npos) << list.error();
  }
}

}  // namespace
