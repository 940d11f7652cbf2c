/*
 * Feeds raw JSON text through parse and the typed readers and compares the results, with most
 * failures checked as complete messages including their position. The syntax cases stop at parse.
 * The record cases go on from the parsed node through read_sample, a small reader built on
 * read_record, so one table covers both default values and error wording. The last test enters
 * through from_value instead, where nodes carry no positions. The expected columns are 1-based
 * byte counts, so changing an input string by even one byte before the reported place means
 * recounting its column.
 */
#include "core/json/strict.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace json_strict {
namespace {

TEST(StrictJsonParse, KeepsOrderDuplicatesAndPositions) {
  auto n = parse("{\"b\":1,\n \"a\":[true,null,-2,1.5,\"x\\u00e9\\ud83d\\ude00\"],\"b\":2}");
  ASSERT_TRUE(n) << n.error().with_position();
  ASSERT_EQ(n->members.size(), 3u);
  EXPECT_EQ(n->members[0].first, "b");
  EXPECT_EQ(n->members[2].second.uint_value, 2u);
  const Node& a = n->members[1].second;
  EXPECT_EQ(a.line, 2u);
  EXPECT_EQ(a.column, 6u);
  EXPECT_EQ(a.items[2].int_value, -2);
  EXPECT_EQ(a.items[3].float_value, 1.5);
  EXPECT_EQ(a.items[4].string, "x\u00e9\U0001F600");
  // With "b" present twice, find answers the first value, 1, while the later 2 stays reachable
  // through members.
  EXPECT_EQ(n->find("b")->uint_value, 1u);
}

TEST(StrictJsonParse, StringsMixPlainRunsEscapesAndMultibyte) {
  auto n = parse("[\"plain \\u00e9 \xc3\xb1 \\\"q\\\" tail\\n\", \"\", \"\xe2\x82\xac\"]");
  ASSERT_TRUE(n) << n.error().with_position();
  ASSERT_EQ(n->items.size(), 3u);
  EXPECT_EQ(n->items[0].string, "plain \u00e9 \u00f1 \"q\" tail\n");
  EXPECT_EQ(n->items[1].string, "");
  EXPECT_EQ(n->items[2].string, "\u20ac");
  // The two-byte character before it counts as two columns. Counting characters instead would give
  // 37.
  EXPECT_EQ(n->items[2].column, 38u);  // columns count bytes
}

// Most errors point at the offending byte, but running out of input points at the last byte read:
// the six bytes of an unclosed object give column 6, and empty text gives column 1. The two number
// failures differ: a leading zero is reported at the start of the number, an overflowing exponent
// at its end. In the two-line case the column restarts after the line break, which puts the
// control byte at column 10.
TEST(StrictJsonParse, SyntaxErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"ab\xff\"", "invalid unicode code point at line 1 column 4"},
      {"[\n\"abc\",\"de\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 10"},
      {"\"plain run", "EOF while parsing a string at line 1 column 10"},
      {"01", "invalid number at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"1e999", "number out of range at line 1 column 5"},
  };
  for (const auto& [text, message] : cases) {
    auto n = parse(text);
    ASSERT_FALSE(n) << text;
    EXPECT_EQ(n.error().with_position(), message) << text;
  }
}

// Brackets nested 100000 deep would exhaust the stack of an unbounded recursive reader, so both
// ways of making a Node have to stop at the depth limit with an ordinary error.
TEST(StrictJsonParse, DeepNestingIsRefusedNotACrash) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  auto n = parse(deep);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "recursion limit exceeded");
  auto generic = nlohmann::json::parse(deep, nullptr, false);
  // The generic parser accepts this depth, so the refusal below comes from from_value itself.
  ASSERT_FALSE(generic.is_discarded());
  auto converted = from_value(generic);
  ASSERT_FALSE(converted);
  EXPECT_EQ(converted.error().message, "recursion limit exceeded");
  // Exactly 128 levels equals kDefaultDepthLimit and still parses, which makes the limit
  // inclusive.
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(parse(ok));
}

// The 7 is a marker: a result of "ok:a:7" shows that an absent count left the default alone.
struct Sample {
  std::string name;
  uint32_t count = 7;
  std::optional<std::string> note;
};

// The readers capture the local s by reference, so the field table must not outlive this call. The
// order of the table matters too: it is the order of values in the array form, and it decides
// which missing required field is reported first.
Decoded<Sample> read_sample(const Node& n) {
  Sample s;
  const Field fields[] = {
      {"name", true, [&](const Node& v) -> Decoded<void> {
         auto r = read_string(v);
         if (!r) return std::unexpected(r.error());
         s.name = *r;
         return {};
       }},
      {"count", false, [&](const Node& v) -> Decoded<void> {
         auto r = read_u32(v);
         if (!r) return std::unexpected(r.error());
         s.count = *r;
         return {};
       }},
      {"note", false, [&](const Node& v) -> Decoded<void> {
         auto r = read_optional<std::string>(v, read_string);
         if (!r) return std::unexpected(r.error());
         s.note = *r;
         return {};
       }},
  };
  // A failure partway may leave s half filled. It is dropped here and the error alone is passed
  // on.
  if (auto r = read_record(n, "struct Sample", fields, {.allow_array_form = true}); !r)
    return std::unexpected(r.error());
  return s;
}

// A missing field is reported at the closing bracket, column 11 for {"count":3}, and a duplicate
// at its second value. Integers outside the u32 range are invalid values, whereas 8.0 is an
// invalid type because its fraction makes it a Float node. The array ["c",4] may stop early since
// note is optional, but an empty one lacks the required name.
TEST(StrictJsonRecord, FieldsDefaultsAndFailures) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name":"a","extra":{"deep":[1]}})", "ok:a:7"},
      {R"({"count":3,"name":"b","note":null})", "ok:b:3"},
      {R"(["c",4])", "ok:c:4"},
      {R"({"count":3})", "missing field `name` at line 1 column 11"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 20"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 21"},
      {R"({"name":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"name":"a","count":8.0})", "invalid type: floating point `8.0`, expected u32 at line 1 column 21"},
      {R"({"name":"a","count":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 21"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 9"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 1"},
      {R"([])", "invalid length 0, expected struct Sample with 3 elements at line 1 column 2"},
      {R"(["a",1,null,4])", "invalid length 4, expected fewer elements in array at line 1 column 14"},
  };
  for (const auto& [text, expected] : cases) {
    auto n = parse(text);
    ASSERT_TRUE(n) << text;
    auto s = read_sample(*n);
    std::string got = s ? "ok:" + s->name + ":" + std::to_string(s->count) : s.error().with_position();
    EXPECT_EQ(got, expected) << text;
  }
}

// Matching is case-sensitive, so the capital K alone makes the text unknown. Two spellings are
// joined with "or", three become a "one of" list.
TEST(StrictJsonEnum, UnknownVariantWording) {
  constexpr std::string_view two[] = {"keep_going", "stop_if_throttled"};
  constexpr std::string_view three[] = {"a", "b", "c"};
  auto n = parse("\"Keep_going\"");
  ASSERT_TRUE(n);
  EXPECT_EQ(read_unit_enum(*n, two).error().message,
            "unknown variant `Keep_going`, expected `keep_going` or `stop_if_throttled`");
  EXPECT_EQ(read_unit_enum(*n, three).error().message, "unknown variant `Keep_going`, expected one of `a`, `b`, `c`");
  auto ok = parse("\"stop_if_throttled\"");
  // The answer is the index in the spellings array, so reordering that array changes what callers
  // receive.
  EXPECT_EQ(*read_unit_enum(*ok, two), 1u);
}

// The text has "z" first, yet it becomes members[1] because the generic object sorts its keys.
// With line and column left at 0, with_position gives the bare message.
TEST(StrictJsonValue, GenericValuesReadWithoutPositions) {
  auto v = nlohmann::json::parse(R"({"z":1,"a":{"k":"v"}})");
  auto n = from_value(v);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->members[0].first, "a");  // generic values hold keys in ascending order
  auto err = invalid_type(n->members[1].second, "a string");
  EXPECT_EQ(err.with_position(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(to_value(*n), v);
}

}  // namespace
}  // namespace json_strict
