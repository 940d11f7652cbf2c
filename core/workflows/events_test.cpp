/*
 * Pins the exact JSON of workflow events, then the sequence the emit helpers send, and last the
 * stream checker that is used as a test tool. The first test compares dumped strings, so key order
 * and null fields count as well as values. The second records what reaches a sink and inspects it
 * by position. The third feeds hand-made streams to the checker to show that it accepts good
 * orders and rejects broken ones.
 */
#include "core/workflows/events.h"

#include <gtest/gtest.h>

#include "core/worktrees/base_branch.h"
#include "tests/support/workflow_events.h"

namespace workflows {
namespace {

using K = WorkflowStepKind;
using RK = WorkflowRemoveStepKind;

TEST(WorkflowEvents, EveryVariantHasItsJsonWithKeysInNameOrder) {
  // Values are compared as text because an object comparison would not notice a change in key
  // order. The "\xff" byte in the log line must come out as the replacement character.
  const std::vector<std::pair<WorkflowEvent, std::string>> build_up = {
      {event::Started{"wf", 7}, R"({"slug":"wf","step_count":7,"type":"started"})"},
      {event::StepStarted{3, K::MoveWorktree, "api", "m"},
       R"({"idx":3,"kind":"move_worktree","message":"m","repo":"api","type":"step_started"})"},
      {event::StepStarted{0, K::Validate, std::nullopt, "m"},
       R"({"idx":0,"kind":"validate","message":"m","repo":null,"type":"step_started"})"},
      {event::StepLog{1, "l\xff"}, R"({"idx":1,"line":"l�","type":"step_log"})"},
      {event::StepWarning{1, "w"}, R"({"idx":1,"line":"w","type":"step_warning"})"},
      {event::StepCompleted{2}, R"({"idx":2,"type":"step_completed"})"},
      {event::StepFailed{4, K::FinalizeManifest, "e", std::nullopt},
       R"({"error":"e","idx":4,"kind":"finalize_manifest","suggestion":null,"type":"step_failed"})"},
      {event::StepFailed{4, K::CreateWorktree, "e", "s"},
       R"({"error":"e","idx":4,"kind":"create_worktree","suggestion":"s","type":"step_failed"})"},
      {event::RollbackStarted{}, R"({"type":"rollback_started"})"},
      {event::RollbackLog{"r"}, R"({"line":"r","type":"rollback_log"})"},
      {event::RollbackCompleted{true}, R"({"ok":true,"type":"rollback_completed"})"},
      {event::Completed{false}, R"({"tralvex_pending":false,"type":"completed"})"},
      {event::Failed{"e"}, R"({"error":"e","type":"failed"})"},
  };
  for (const auto& [e, want] : build_up) EXPECT_EQ(to_value(e).dump(), want);
  // Only the step events with a removal kind differ from the first family; the completed event is
  // here to cover its flag set to true.
  const std::vector<std::pair<WorkflowRemoveEvent, std::string>> take_down = {
      {event::RemoveStepStarted{0, RK::UnregisterWorktrees, std::nullopt, "m"},
       R"({"idx":0,"kind":"unregister_worktrees","message":"m","repo":null,"type":"step_started"})"},
      {event::RemoveStepFailed{2, RK::DeleteSessions, "e", std::nullopt},
       R"({"error":"e","idx":2,"kind":"delete_sessions","suggestion":null,"type":"step_failed"})"},
      {event::Completed{true}, R"({"tralvex_pending":true,"type":"completed"})"},
  };
  for (const auto& [e, want] : take_down) EXPECT_EQ(to_value(e).dump(), want);
  const std::vector<std::string> kinds = {"validate",      "create_folders",     "write_manifest_draft",
                                          "create_worktree", "move_worktree",    "register_root",
                                          "register_worktrees", "finalize_manifest"};
  // The cast from a running index ties the enumerators' order to the names, so inserting a kind in
  // the middle of only one of them fails here.
  for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(step_kind_name(static_cast<K>(i)), kinds[i]);
  // These three complete the five removal kinds; the other two are covered by the JSON table
  // above.
  EXPECT_EQ(step_kind_name(RK::RemoveWorktree), "remove_worktree");
  EXPECT_EQ(step_kind_name(RK::UnregisterRoot), "unregister_root");
  EXPECT_EQ(step_kind_name(RK::RemoveRootFolder), "remove_root_folder");
}

TEST(WorkflowEvents, HelpersSendTheirEvents) {
  test::EventLog log;
  const ProgressSink sink = log.sink();
  // Must outlive lines, which refers to this variable. Changing it between the two calls is what
  // proves that the index is read late: "a" arrives under 2 and "b" under 3.
  std::uint32_t current = 2;
  const auto lines = step_log_at(sink, current);
  lines("a");
  current = 3;
  lines("b");
  // The 9 belongs to the worktree operation's own numbering and is not passed on.
  emit_step_log_line(sink, current, worktrees::step_event::StepLog{9, "from git"});
  emit_step_log_line(sink, current, worktrees::step_event::StepCompleted{9});  // no line: dropped
  const errors::CoreError error = errors::BranchAlreadyExists{.branch = "feat"};
  emit_step_failure(sink, 3, K::CreateWorktree, error, "hint");
  remove::emit_remove_step_log(sink, 1, "api", "gone");
  remove::emit_remove_step_failure(sink, 1, RK::RemoveWorktree, error);
  const auto events = log.events();
  // Two lines from the sink, one forwarded line, two failure events, one removal log and two
  // removal failure events make 8. The dropped StepCompleted would make it 9.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0]["idx"], 2);
  EXPECT_EQ(events[1]["idx"], 3);
  EXPECT_EQ(events[2]["line"], "from git");
  EXPECT_EQ(events[3]["suggestion"], "hint");
  // The error travels as display text with the branch name filled in, not as a structured value.
  EXPECT_EQ(events[3]["error"], "branch already exists: feat");
  EXPECT_EQ(events[4], (nlohmann::json{{"type", "failed"}, {"error", "branch already exists: feat"}}));
  EXPECT_EQ(events[5]["line"], "api: gone");
  EXPECT_EQ(events[6]["kind"], "remove_worktree");
  // value() throws when there is no hint, so the test also requires that an existing branch has
  // one.
  EXPECT_EQ(events[6]["suggestion"], worktrees::explain_worktree_add_failure(error).value());
  EXPECT_EQ(events[7]["error"], events[6]["error"]);
  // Passes if nothing is thrown; calling an empty std::function directly would throw.
  workflow_event_to_value(ProgressSink{}, event::Completed{});  // an empty sink drops the event
}

TEST(WorkflowEvents, TheCheckerCatchesEachBrokenOrder) {
  using nlohmann::json;
  // Two steps are announced, so only the indexes 0 and 1 are within range in the streams below.
  const json started = {{"type", "started"}, {"slug", "s"}, {"step_count", 2}};
  auto step = [](int idx) { return json{{"type", "step_started"}, {"idx", idx}, {"kind", "validate"}, {"repo", nullptr}, {"message", "m"}}; };
  auto done = [](int idx) { return json{{"type", "step_completed"}, {"idx", idx}}; };
  // The text is a parameter because a step's error and the final failed event have to agree, and
  // one case makes them differ on purpose.
  auto failed_step = [](int idx, const std::string& e) {
    return json{{"type", "step_failed"}, {"idx", idx}, {"kind", "validate"}, {"error", e}, {"suggestion", nullptr}};
  };
  const json completed = {{"type", "completed"}, {"tralvex_pending", false}};
  auto failed = [](const std::string& e) { return json{{"type", "failed"}, {"error", e}}; };
  const json rb = {{"type", "rollback_started"}}, rb_done = {{"type", "rollback_completed"}, {"ok", true}};
  struct Case {
    std::vector<json> events;
    bool ok;
  };
  // The first two streams are the accepted shapes: a full run, and a failed step followed by a
  // rollback and then the failed event with the same text "x". The rest each break the rule named
  // beside them, so a new rule in the checker needs a stream of its own here.
  const std::vector<Case> cases = {
      {{started, step(0), done(0), step(1), done(1), completed}, true},
      {{started, step(0), failed_step(0, "x"), rb, {{"type", "rollback_log"}, {"line", "l"}}, rb_done, failed("x")}, true},
      {{step(0), done(0), completed}, false},                              // no started first
      {{started, started, completed}, false},                              // two started
      {{started, step(1), done(1), completed}, false},                     // not from 0
      {{started, step(0), done(0), step(2), done(2), completed}, false},   // at step_count
      {{started, step(0), step(1), done(1), completed}, false},            // step 0 never closed
      {{started, step(0), done(0), rb, rb_done, completed}, false},        // rollback without failure
      {{started, step(0), failed_step(0, "x"), failed("y")}, false},       // texts differ
      {{started, step(0), done(0)}, false},                                // no final event
      {{started, step(0), done(0), completed, completed}, false},          // two final events
      {{started, {{"type", "step_log"}, {"idx", 0}, {"line", "l"}}, completed}, false},  // log outside a step
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(test::check_event_stream(cases[i].events).empty(), cases[i].ok) << "case " << i;
  // With false as the second argument an empty stream is accepted, but one that has started and
  // never finishes is still rejected.
  EXPECT_EQ(test::check_event_stream({}, false), "");
  EXPECT_NE(test::check_event_stream({started}, false), "");
}

}  // namespace
}  // namespace workflows
