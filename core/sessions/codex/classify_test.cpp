/*
 * Pins down what the inspections in classify.h answer for single records. Each record is JSON
 * text, written out or built by the Codex fixtures, and goes through the strict reader into a node
 * before an inspection sees it. The cases cover the precedence of the class rules, fallbacks
 * between member names, trimming and mistyped values.
 */
#include "core/sessions/codex/classify.h"

#include <gtest/gtest.h>

#include "tests/support/codex_fixtures.h"

namespace sessions::codex {
namespace {

namespace fx = test::codex;
using C = RecordClass;

// EXPECT leaves the helper running, and an empty node stands in for text that did not parse, so
// nothing is read from a failed result.
Node parsed(const std::string& text) {
  auto n = json_strict::parse(text);
  EXPECT_TRUE(n) << text;
  return n ? *n : Node{};
}

TEST(CodexClassify, RulesInOrder) {
  struct Case {
    std::string record;
    RecordClass expected;
  };
  // Several records match two rules, which is what fixes the order: task_started with role "user"
  // is Runtime, encrypted_content beside role "assistant" is Reasoning even when null, and an
  // author beside role "user" makes an AgentMessage. Swapping such rules fails here.
  const Case cases[] = {
      {fx::session_meta(), C::Runtime},
      {fx::turn_context("t1"), C::Runtime},
      {R"({"type":"event_msg","payload":{"type":"task_started","role":"user"}})", C::Runtime},
      {fx::function_call("c1"), C::ToolCall},
      {R"({"type":"response_item","payload":{"type":"web_search_call"}})", C::ToolCall},
      {fx::custom_tool_call("c2"), C::ToolCall},
      {fx::function_call_output("c1"), C::ToolOutput},
      {R"({"type":"response_item","payload":{"type":"custom_tool_call_output"}})", C::ToolOutput},
      {R"({"type":"response_item","payload":{"type":"reasoning"}})", C::Reasoning},
      {fx::reasoning("gAAAA"), C::Reasoning},
      {R"({"type":"response_item","payload":{"role":"assistant","encrypted_content":null}})", C::Reasoning},
      {R"({"type":"x","payload":{"author":"a","role":"user"}})", C::AgentMessage},
      {R"({"type":"x","payload":{"recipient":"all"}})", C::AgentMessage},
      {fx::assistant_message("hi"), C::Assistant},
      {fx::developer_message("rules"), C::Developer},
      {R"({"type":"response_item","payload":{"type":"message","role":"system"}})", C::Developer},
      {fx::user_message("do it"), C::UserRole},
      {fx::environment_context(), C::UserRole},
      {R"({"type":"response_item","payload":{"type":"message","role":"tool"}})", C::Unclassified},
      {fx::event_agent_message("done"), C::Assistant},
      {fx::event_user_message("typed"), C::Unclassified},
      {fx::compacted("summary"), C::Unclassified},
      {R"({"type":"function_call","call_id":"c"})", C::ToolCall},
      {R"({"type":"response_item","payload":"text"})", C::Unclassified},
      {"[1,2]", C::Unclassified},
      {R"("plain")", C::Unclassified},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_record(parsed(c.record)), c.expected) << c.record;
}

TEST(CodexClassify, LifecycleTurnsTimesAndModels) {
  for (const char* t : {"rate_limits", "task_started", "task_complete", "item_completed"})
    EXPECT_TRUE(is_lifecycle_event(parsed(fx::lifecycle(t)))) << t;
  EXPECT_FALSE(is_lifecycle_event(parsed(fx::token_count(nullptr))));
  // The payload type alone is not enough: task_started under a response_item is no lifecycle
  // event.
  EXPECT_FALSE(is_lifecycle_event(parsed(R"({"type":"response_item","payload":{"type":"task_started"}})")));

  EXPECT_EQ(turn_start_id(parsed(fx::turn_context(" t-1 "))), "t-1");
  EXPECT_EQ(turn_start_id(parsed(R"({"type":"turn_context","payload":{"id":"from-id"}})")), "from-id");
  // The id is a fallback for a missing turn_id only; a turn_id of the wrong type, here 7, ends the
  // search although "x" is there.
  EXPECT_EQ(turn_start_id(parsed(R"({"type":"turn_context","payload":{"turn_id":7,"id":"x"}})")), std::nullopt);
  EXPECT_EQ(turn_start_id(parsed(R"({"type":"turn_context","payload":{"turn_id":"  "}})")), std::nullopt);
  EXPECT_EQ(turn_start_id(parsed(R"({"type":"event_msg","payload":{"turn_id":"t"}})")), std::nullopt);

  EXPECT_EQ(record_timestamp(parsed(R"({"timestamp":" 2025 ","payload":{"timestamp":"p"}})")), "2025");
  // The same rule as for turn ids: a mistyped timestamp on the record hides the payload's "p",
  // which is used just when the record has none.
  EXPECT_EQ(record_timestamp(parsed(R"({"timestamp":5,"payload":{"timestamp":"p"}})")), std::nullopt);
  EXPECT_EQ(record_timestamp(parsed(R"({"payload":{"timestamp":" p "}})")), "p");
  EXPECT_EQ(record_timestamp(parsed(R"({"timestamp":"  "})")), std::nullopt);

  EXPECT_EQ(record_model(parsed(fx::turn_context("t", " gpt-5 "))), "gpt-5");
  EXPECT_EQ(record_model(parsed(R"({"payload":{"model":""}})")), std::nullopt);
}

TEST(CodexTokens, Variants) {
  EXPECT_EQ(token_usage(parsed(fx::user_message("x"))), std::nullopt);
  // No info member means no usage at all, whereas an info that is present but no object, such as
  // [1] below, gives a SessionTokens with nothing set.
  EXPECT_EQ(token_usage(parsed(R"({"type":"event_msg","payload":{"type":"token_count"}})")), std::nullopt);
  EXPECT_EQ(token_usage(parsed(fx::token_count(nullptr))), SessionTokens{});
  // The totals are input plus output: 1190 + 10 = 1200 and 290 + 10 = 300.
  EXPECT_EQ(token_usage(parsed(fx::token_info(1200, 300))),
            (SessionTokens{.accumulated = {.total = 1200, .input = 1190, .cached_input = 5, .output = 10, .reasoning_output = 2},
                           .last_reported = {.total = 300, .input = 290, .cached_input = 5, .output = 10, .reasoning_output = 2},
                           .context_window = 272000}));
  // Both spellings of a name are tried until one holds a non-negative integer: total_tokens 12.5
  // is passed over for totalTokens 12, and context_window "9" for modelContextWindow 9. The -3 and
  // the -1 leave their counters unset.
  const auto camel = token_usage(parsed(
      R"({"type":"event_msg","payload":{"type":"token_count","info":{"totalTokenUsage":{"total_tokens":12.5,"totalTokens":12,)"
      R"("inputTokens":-3,"cacheWriteInputTokens":4},"lastTokenUsage":{"total_tokens":-1},"context_window":"9","modelContextWindow":9}}})"));
  EXPECT_EQ(camel, (SessionTokens{.accumulated = {.total = 12, .cache_write_input = 4}, .context_window = 9}));
  EXPECT_EQ(token_usage(parsed(R"({"payload":{"type":"token_count","info":[1]}})")), SessionTokens{});
}

}  // namespace
}  // namespace sessions::codex
