/*
 * Pins the JSON a workflow clean sends: the exact text of each event, and the progress line built
 * for a candidate. Both tests collect what the sink receives in a vector and compare it
 * afterwards.
 */
#include "core/workflows/clean_events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {
using nlohmann::json;
namespace wc = workflows::clean;

// Dumped strings are compared, not parsed objects, so a change in key order fails the test as well
// as a changed key or value.
TEST(WorkflowCleanEvents, EachVariantWithAllItsKeysTypeFirst) {
  std::vector<std::string> sent;
  const ::clean::EventSink sink = [&](nlohmann::ordered_json j) { sent.push_back(j.dump()); };
  wc::workflow_clean_event_to_value(sink, wc::event::Started{"wf", 2});
  wc::workflow_clean_event_to_value(sink, wc::event::RepoStarted{"api", "/w/wf/api"});
  wc::emit_repo_event(sink, "api", "borrando dist (5 bytes)");
  wc::workflow_clean_event_to_value(sink, wc::event::RepoCompleted{"api", {}});
  wc::workflow_clean_event_to_value(sink, wc::event::RepoFailed{"web", "git ls-files failed: boom"});
  wc::workflow_clean_event_to_value(sink, wc::event::Completed{7, 3});
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"type":"started","slug":"wf","repo_count":2})",
                      R"({"type":"repo_started","repo":"api","dir":"/w/wf/api"})",
                      R"x({"type":"repo_log","repo":"api","line":"borrando dist (5 bytes)"})x",
                      R"({"type":"repo_completed","repo":"api","files":0,"dirs":0,"bytes_freed":0,"skipped":0,)"
                      R"("recycled":0,"bytes_recycled":0})",
                      R"({"type":"repo_failed","repo":"web","error":"git ls-files failed: boom"})",
                      R"({"type":"completed","total_bytes_freed":7,"total_bytes_recycled":3})",
                  }));
}

TEST(WorkflowCleanEvents, ProgressNamesTheCandidateBeingDeleted) {
  std::vector<json> sent;
  // Two candidates with index 1: the expected name is the second, so a report that took the first
  // one would fail.
  const std::vector<::clean::CleanCandidate> candidates = {{"dist", true, true, false}, {"node_modules", true, true, false}};
  wc::DeleteProgressReport report{[&](json j) { sent.push_back(std::move(j)); }, "web", &candidates, 1};
  // 3 * 1048576 + 524288 bytes is three and a half units of 1048576, shown as 3.5 MB, and 0.26 ms
  // is rounded to 0.3.
  report(1200, 3 * 1048576 + 524288, 0.26);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["line"], "node_modules: 1200 entradas, 3.5 MB, 0.3 ms/entrada");
  EXPECT_EQ(sent[0]["repo"], "web");
}

}  // namespace
