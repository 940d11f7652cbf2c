#include "core/sessions/codex/fast_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace sessions::codex {
namespace {

// The line parser answers exactly what the strict reader answers: the same values (duplicates and
// member order kept) and the same error texts.
TEST(CodexLineParser, SameAnswersAsTheStrictReader) {
  const std::string lines[] = {
      R"({"type":"event_msg","payload":{"type":"token_count","info":null,"n":[1,-2,3.5,1e2,18446744073709551615]}})",
      R"({"a":1,"a":2,"b":{"c":true,"d":false}})",
      R"(  "text with \u00e9 and \ud83d\ude00"  )",
      "123456789012345678901234567890",
      std::string(128, '[') + std::string(128, ']'),
      std::string(129, '[') + std::string(129, ']'),
      std::string(64, '{') ,
      "",
      "{\"a\":\"\xff\"}",
      "{\"a\":1} x",
      "{\"a\":01}",
      "[1,]",
      "\"\\ud800\"",
      "{\"a\":\"tab\there\"}",
  };
  LineParser parser;
  for (const std::string& text : lines) {
    SCOPED_TRACE(text.substr(0, 80));
    std::string copy = text;
    auto fast = parser.parse(copy);
    auto strict = json_strict::parse(text);
    ASSERT_EQ(fast.has_value(), strict.has_value());
    if (strict) {
      EXPECT_EQ(json_strict::to_value(*fast), json_strict::to_value(*strict));
      if (fast->is_object()) {
        ASSERT_EQ(fast->members.size(), strict->members.size());
        for (std::size_t i = 0; i < fast->members.size(); ++i) EXPECT_EQ(fast->members[i].first, strict->members[i].first);
      }
    } else {
      EXPECT_EQ(fast.error().with_position(), strict.error().with_position());
    }
  }
}

}  // namespace
}  // namespace sessions::codex
