/*
 * Pins the exact bytes produced for strings and doubles, and the stopping points of
 * json_plain::run_end. Strings are tried in strict and lossy form with escapes, multi-byte
 * characters and broken UTF-8 side by side. The run_end test moves a special byte through a text,
 * since a mistake there would let an unescaped or unchecked byte into the output.
 */
#include "core/json/write.h"

#include "core/json/plain.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(JsonWrite, StringEscapes) {
  std::string out;
  // The slash, the byte 0x7f and U+2028 must come out unescaped.
  ASSERT_TRUE(json_write::append_string(out, "q\"b\\/\b\t\n\f\r\x01\x1f\x7f ñ\xe2\x80\xa8"));
  EXPECT_EQ(out, "\"q\\\"b\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f ñ\xe2\x80\xa8\"");
  EXPECT_FALSE(json_write::append_string(out, "\xed\xa0\x80"));  // a surrogate
  // plain runs around escapes and multi-byte characters; lossy writing replaces a bad byte mid-run
  out.clear();
  json_write::append_string_lossy(out, "plain run \"q\" caf\xc3\xa9\xff tail\n");
  EXPECT_EQ(out, "\"plain run \\\"q\\\" caf\xc3\xa9\xef\xbf\xbd tail\\n\"");
}

// Replacement works per byte, not per sequence: the three bytes of an encoded surrogate give three
// U+FFFD, and a two-byte remnant of a cut character gives two.
TEST(JsonWrite, LossyTextReplacesEachBadByte) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"/home/u/.claude/projects/-work-x/a.jsonl", "/home/u/.claude/projects/-work-x/a.jsonl"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80 long enough for whole words", "caf\xc3\xa9 \xf0\x9f\x98\x80 long enough for whole words"},
      {"abcdefgh\xff", "abcdefgh\xef\xbf\xbd"},
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},      // cut short at the end
      {"\xed\xa0\x80z", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},  // a surrogate
      {"\xc0\xafok", "\xef\xbf\xbd\xef\xbf\xbdok"},    // an overlong form
  };
  for (const auto& c : cases) EXPECT_EQ(json_write::utf8_lossy(c.in), c.out) << c.in;
}

TEST(JsonPlain, RunEndsAtTheFirstByteThatNeedsCare) {
  // every special byte at every position of two eight-byte words, and at the text's end
  for (const char special : {'"', '\\', '\n', '\x1f', '\x00', '\x80', '\xc3', '\xff'}) {
    // Seventeen positions cover two full words and one byte left over.
    for (std::size_t at = 0; at < 17; ++at) {
      std::string text(17, 'a');
      text[at] = special;
      EXPECT_EQ(json_plain::run_end(text, 0), at) << int(static_cast<unsigned char>(special)) << " at " << at;
      EXPECT_EQ(json_plain::run_end(text, at), at);
    }
  }
  // 0x7f counts as plain, so the run reaches the text's length of 21.
  EXPECT_EQ(json_plain::run_end(std::string(20, '~') + "\x7f", 3), 21u);
  // These are the neighbours of the quotation mark and the backslash, plus the space, the lowest
  // plain byte.
  EXPECT_EQ(json_plain::run_end(" !#[]", 0), 5u);
}

TEST(JsonWrite, NumbersInShortestForm) {
  struct Case {
    double value;
    const char* number;
  };
  // 123456.0 stays in fixed form, while 1e16 is already past the limit for it.
  const Case cases[] = {{4.5, "4.5"},      {21.0, "21.0"},     {1.0 / 3, "0.3333333333333333"},
                        {0.0001, "0.0001"}, {1e-7, "1e-7"},     {1.5e20, "1.5e20"},
                        {1e16, "1e16"},     {123456.0, "123456.0"},
                        {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : cases) {
    std::string out;
    json_write::append_f64(out, c.value);
    EXPECT_EQ(out, c.number);
  }
}

}  // namespace
