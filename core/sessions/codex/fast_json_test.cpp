/*
 * Holds the SIMD route and the strict reader side by side on the same texts. One test compares the
 * nodes, the other compares the facts read in place with those inspected on strict nodes. Both
 * demand agreement on acceptance first, then on the value or on the error text with its position.
 */
#include "core/sessions/codex/fast_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/codex_fixtures.h"

namespace sessions::codex {
namespace {

// The line parser answers exactly what the strict reader answers: the same values (duplicates and
// member order kept) and the same error texts.
TEST(CodexLineParser, SameAnswersAsTheStrictReader) {
  // Besides ordinary values, the list aims at places where two JSON readers tend to differ: the
  // largest 64-bit integer and one far beyond it, 128 and 129 nested brackets on either side of
  // the depth limit, unclosed braces, empty input, a byte that is not UTF-8, text after the value,
  // a leading zero, a trailing comma, a lone surrogate and a raw tab inside a string.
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
  // One parser serves all the lines, so anything a refused line left behind would show up in the
  // lines after it.
  LineParser parser;
  for (const std::string& text : lines) {
    SCOPED_TRACE(text.substr(0, 80));
    // The parser may enlarge the string it is given, so it works on a copy while the strict reader
    // gets the untouched text.
    std::string copy = text;
    auto fast = parser.parse(copy);
    auto strict = json_strict::parse(text);
    // ASSERT rather than EXPECT: the code below reads the value or the error of both results and
    // needs them to be of the same kind.
    ASSERT_EQ(fast.has_value(), strict.has_value());
    if (strict) {
      EXPECT_EQ(json_strict::to_value(*fast), json_strict::to_value(*strict));
      if (fast->is_object()) {
        // Compares the top-level keys by position, so a dropped duplicate or a changed order is
        // caught here even if the value comparison does not show it. The sizes must match before
        // the loop indexes both lists.
        ASSERT_EQ(fast->members.size(), strict->members.size());
        for (std::size_t i = 0; i < fast->members.size(); ++i) EXPECT_EQ(fast->members[i].first, strict->members[i].first);
      }
    } else {
      EXPECT_EQ(fast.error().with_position(), strict.error().with_position());
    }
  }
}

// The facts read from the parser's elements are those the inspections give on the strict reader's
// nodes, line by line; where the strict reader refuses, the error is its own.
TEST(CodexLineParser, FactsSameAsTheInspectionsOfNodes) {
  namespace fx = test::codex;
  // The mixed nestings check that objects and arrays share one count: an object around 127 arrays
  // makes 128 levels and fits, around 128 arrays it makes 129 and does not. The line with "type"
  // and "payload" given twice needs the last of each on both routes, which makes it a turn context
  // with the id "last".
  const std::string lines[] = {
      fx::session_meta(fx::Meta{.thread_name = "named", .model = " gpt-5 "}),
      R"({"type":"session_meta","payload":null})",
      fx::turn_context(" t-1 ", "gpt-5"),
      R"({"type":"turn_context","timestamp":5,"payload":{"turn_id":7,"id":"x"}})",
      R"({"type":"turn_context","payload":{"id":"from-id","timestamp":" p "}})",
      fx::user_message("Fix the build"),
      fx::environment_context(),
      R"({"type":"response_item","payload":{"role":"user","content":[["a",{"input_text":"b","text":"c"}],{"text":"d"},7]}})",
      R"({"role":"user","content":"own"})",
      fx::assistant_message("hi"),
      fx::developer_message("rules"),
      fx::reasoning("SECRETCIPHER"),
      R"({"type":"x","payload":{"author":"a","role":"user","content":"typed"}})",
      fx::function_call("c1"),
      fx::function_call_output("c1"),
      fx::custom_tool_call("c2"),
      fx::event_agent_message("done"),
      fx::event_user_message("typed"),
      fx::compacted("summary"),
      fx::lifecycle("task_started"),
      fx::lifecycle("item_completed"),
      R"({"timestamp":"2025-05-07T17:25:01Z","type":"event_msg","payload":{"type":"task_started","turn_id":" d-1 "}})",
      R"({"type":"event_msg","payload":{"type":"task_started","turn_id":5}})",
      R"({"type":"turn_context","payload":{"cwd":"/work/repo","model":"gpt-5"}})",
      fx::user_message(fx::ide_context_request("Fix it")),
      fx::token_count(nullptr),
      fx::token_info(1200, 300),
      R"({"type":"event_msg","payload":{"type":"token_count","info":{"totalTokenUsage":{"total_tokens":12.5,"totalTokens":12,)"
      R"("inputTokens":-3,"cacheWriteInputTokens":4},"lastTokenUsage":{"total_tokens":-1},"context_window":"9","modelContextWindow":9}}})",
      R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"total_tokens":18446744073709551615}}}})",
      fx::thread_name_event(" Renamed "),
      R"({"type":"a","type":"turn_context","payload":{"turn_id":"first"},"payload":{"turn_id":"last"}})",
      R"({"payload":{"thread_name":5,"type":"thread_name","name":"n"}})",
      R"({"type":"function_call","call_id":"c"})",
      R"({"type":"response_item","payload":"text"})",
      "[1,2]",
      R"("plain")",
      std::string(128, '[') + std::string(128, ']'),
      std::string(129, '[') + std::string(129, ']'),
      "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}",
      "{\"a\":" + std::string(128, '[') + std::string(128, ']') + "}",
      "",
      "{\"a\":1} x",
      "{\"a\":\"\xff\"}",
      "123456789012345678901234567890",
  };
  LineParser parser;
  // Taken by value, since the next step may shorten it.
  for (std::string text : lines) {
    // Removes one trailing newline, so that a text built with its line end is tested as a bare
    // line.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    SCOPED_TRACE(text.substr(0, 80));
    std::string copy = text;
    auto fast = parser.facts(copy);
    auto strict = json_strict::parse(text);
    ASSERT_EQ(fast.has_value(), strict.has_value());
    // RecordFacts compares member by member, so a difference in a single fact fails the line.
    if (strict) EXPECT_EQ(*fast, record_facts(*strict));
    else EXPECT_EQ(fast.error().with_position(), strict.error().with_position());
  }
}

}  // namespace
}  // namespace sessions::codex
