/*
 * Checks the text the records are written as, then the forms the readers accept and the exact
 * messages they refuse others with. The written form is compared as one whole string, so key
 * order, nulls and spacing all count. node() parses each literal into the input the readers take.
 */
#include "core/listing/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using listing::DirtyStats;
using listing::LastCommit;

namespace {

// EXPECT_TRUE does not stop the test, so after a failed parse an empty Node is returned and the
// caller can go on.
json_strict::Node node(std::string_view text) {
  auto n = json_strict::parse(text);
  EXPECT_TRUE(n) << text;
  return n ? *n : json_strict::Node{};
}

}  // namespace

TEST(ListingRecords, WrittenFormsKeepFieldOrder) {
  // is_main, behind and half_initialized are not set below, so the expected text also shows their
  // defaults: false, 0 and false.
  listing::WorktreeInfo w;
  w.repo_name = "app";
  w.repo_path = "/r/app";
  w.alias = "feature";
  w.path = "/r/wt/feature";
  w.branch = "feature";
  w.upstream_full = "origin/feature";
  w.upstream_short = "origin";
  w.upstream_inferred = true;
  w.ahead = 2;
  // Filled by position: modified 1, staged 2, untracked 3.
  w.dirty = {1, 2, 3};
  w.last_commit = LastCommit{"abc1234", "msg", "Ana", 5};
  auto j = listing::to_json(w);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->dump(),
            R"({"repo_name":"app","repo_path":"/r/app","alias":"feature","path":"/r/wt/feature","is_main":false,)"
            R"("branch":"feature","upstream_full":"origin/feature","upstream_short":"origin","upstream_inferred":true,)"
            R"("ahead":2,"behind":0,"dirty":{"modified":1,"staged":2,"untracked":3},)"
            R"("last_commit":{"hash":"abc1234","message":"msg","author":"Ana","age_seconds":5},"half_initialized":false})");
  w.upstream_full.reset();
  w.upstream_short.reset();
  w.last_commit.reset();
  j = listing::to_json(w);
  EXPECT_TRUE((*j)["upstream_full"].is_null());
  EXPECT_TRUE((*j)["upstream_short"].is_null());
  EXPECT_TRUE((*j)["last_commit"].is_null());
  // The byte 0xFF cannot occur in UTF-8, so the whole conversion fails and no partial object is
  // returned.
  w.path = std::string("/r/\xff");
  EXPECT_EQ(listing::to_json(w).error(), "path contains invalid UTF-8 characters");
}

TEST(ListingRecords, ReadObjectOrExactArray) {
  const LastCommit commit{"abc1234", "msg", "Ana", 42};
  // The keys are out of order and "extra" is unknown; neither stops an object from being read.
  EXPECT_EQ(*listing::read_last_commit(node(R"({"age_seconds":42,"hash":"abc1234","extra":[1],"message":"msg","author":"Ana"})")), commit);
  EXPECT_EQ(*listing::read_last_commit(node(R"(["abc1234","msg","Ana",42])")), commit);
  EXPECT_EQ(*listing::read_dirty_stats(node(R"({"modified":1,"staged":2,"untracked":3})")), (DirtyStats{1, 2, 3}));
  EXPECT_EQ(*listing::read_dirty_stats(node("[1,2,3]")), (DirtyStats{1, 2, 3}));

  struct Case {
    std::string text;
    bool commit;  // LastCommit, else DirtyStats
    std::string message;
  };
  // Too few and too many array elements give different messages: 3 values for LastCommit name the
  // struct and its 4 elements, while 5 values only ask for fewer. A repeated key is an error of
  // its own and does not overwrite the first value.
  const std::vector<Case> cases = {
      {R"(["abc1234","msg","Ana"])", true, "invalid length 3, expected struct LastCommit with 4 elements"},
      {R"(["a","m","x",1,2])", true, "invalid length 5, expected fewer elements in array"},
      {"[1,2]", false, "invalid length 2, expected struct DirtyStats with 3 elements"},
      {R"({"hash":"a","message":"m","author":"x"})", true, "missing field `age_seconds`"},
      {R"({"hash":"a","hash":"b","message":"m","author":"x","age_seconds":1})", true, "duplicate field `hash`"},
      {R"("abc")", true, "invalid type: string \"abc\", expected struct LastCommit"},
      {"null", false, "invalid type: null, expected struct DirtyStats"},
      {R"({"modified":-1,"staged":0,"untracked":0})", false, "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    // error() may only be called on a refused result, so a text that the readers accept does not
    // belong in this table.
    std::string got = c.commit ? listing::read_last_commit(node(c.text)).error().message
                               : listing::read_dirty_stats(node(c.text)).error().message;
    EXPECT_EQ(got, c.message) << c.text;
  }
}
