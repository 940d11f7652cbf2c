#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace text {
namespace {

TEST(Utf8, ValidityAtEveryPlaceOfTheAsciiFastPath) {
  const std::string ascii = "abcdefghijklmnopq";  // two whole words and a byte
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {ascii, true},
      {ascii + "\xC3\xA9", true},                   // é after the words
      {"abcdefg\xC3\xA9xyzuvwrs", true},            // é across a word's edge
      {"abcdefgh\xE2\x82\xAC", true},               // € right after a word
      {"abcdefgh\xF0\x9F\x98\x80z", true},          // a four-byte character
      {"abcdefgh\x80", false},                      // a continuation byte alone
      {"abcdefg\xC3", false},                       // cut at the end
      {"abcdefghijklmno\xC0\xAF", false},           // overlong
      {"abcdefgh\xED\xA0\x80", false},              // a surrogate
      {"abcdefgh\xF4\x90\x80\x80", false},          // beyond U+10FFFF
      {std::string("abcdefgh\0ijklmnop", 17), true}, // NUL is ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace text
