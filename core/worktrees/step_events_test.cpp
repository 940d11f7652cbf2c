/*
 * Checks progress_line and to_value on events built by hand, with no reporter or git involved; the
 * JSON is compared as dumped text.
 */
#include "core/worktrees/step_events.h"

#include <gtest/gtest.h>

namespace worktrees {
namespace {

namespace ev = step_event;
using nlohmann::json;

TEST(StepEvents, ProgressLinesOfTheWorkflowCallers) {
  EXPECT_EQ(progress_line(ev::StepStarted{1, "unlink_top_level", "m"}), "m");
  EXPECT_EQ(progress_line(ev::StepLog{1, "l"}), "l");
  EXPECT_EQ(progress_line(ev::StepFailed{1, "git_worktree_remove", "e", std::nullopt, false}), "fallo: e");
  EXPECT_EQ(progress_line(ev::StepCompleted{1}), std::nullopt);
  // The nested braces build a JSON object, since each inner pair starts with a string. An "error"
  // key in an end event still gives no line.
  EXPECT_EQ(progress_line(ev::Ended{{{"type", "failed"}, {"error", "e"}}}), std::nullopt);
}

TEST(StepEvents, OptionalKeysAreLeftOutOrNull) {
  // The JSON library sorts object keys, so the expected texts are alphabetical whatever order
  // to_value sets them in. The lone byte \xff is invalid UTF-8 and comes out as \xef\xbf\xbd, the
  // replacement character.
  const std::pair<StepEvent, std::string> cases[] = {
      {ev::Started{std::nullopt, 2}, R"({"step_count":2,"type":"started"})"},
      {ev::Started{"/w/\xff", 1}, "{\"dest\":\"/w/\xef\xbf\xbd\",\"step_count\":1,\"type\":\"started\"}"},
      {ev::StepFailed{0, "k", "e", std::nullopt, true}, R"({"error":"e","idx":0,"kind":"k","suggestion":null,"type":"step_failed"})"},
      {ev::StepFailed{0, "k", "e", "s", true}, R"({"error":"e","idx":0,"kind":"k","suggestion":"s","type":"step_failed"})"},
      {ev::StepFailed{0, "k", "e", std::nullopt, false}, R"({"error":"e","idx":0,"kind":"k","type":"step_failed"})"},
      {ev::Ended{{{"type", "completed"}, {"applied", 1}}}, R"({"applied":1,"type":"completed"})"},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(to_value(event).dump(), text);
}

}  // namespace
}  // namespace worktrees
