/*
 * Turns the events of a workflow clean into JSON objects and hands them to the sink. Log lines and
 * deletion progress are wrapped as RepoLog and take the same path as the other events, through
 * to_value.
 */
#include "core/workflows/clean_events.h"

#include <nlohmann/json.hpp>

namespace workflows::clean {
namespace {

nlohmann::ordered_json value_of(const event::Started& s) {
  return {{"type", "started"}, {"slug", s.slug}, {"repo_count", s.repo_count}};
}
nlohmann::ordered_json value_of(const event::RepoStarted& s) { return {{"type", "repo_started"}, {"repo", s.repo}, {"dir", s.dir}}; }
nlohmann::ordered_json value_of(const event::RepoLog& s) { return {{"type", "repo_log"}, {"repo", s.repo}, {"line", s.line}}; }
// The counts are appended after "type" and "repo", which keeps those two keys first in the ordered
// object.
nlohmann::ordered_json value_of(const event::RepoCompleted& s) {
  nlohmann::ordered_json j{{"type", "repo_completed"}, {"repo", s.repo}};
  ::clean::append_counts(j, s.result);
  return j;
}
nlohmann::ordered_json value_of(const event::RepoFailed& s) { return {{"type", "repo_failed"}, {"repo", s.repo}, {"error", s.error}}; }
nlohmann::ordered_json value_of(const event::Completed& s) {
  return {{"type", "completed"}, {"total_bytes_freed", s.total_bytes_freed}, {"total_bytes_recycled", s.total_bytes_recycled}};
}

}  // namespace

nlohmann::ordered_json to_value(const WorkflowCleanEvent& e) {
  // The overload is picked by the type held, so a new alternative without its value_of does not
  // compile.
  return std::visit([](const auto& v) { return value_of(v); }, e);
}

void workflow_clean_event_to_value(const ::clean::EventSink& sink, const WorkflowCleanEvent& e) {
  if (sink) sink(to_value(e));
}

void emit_repo_event(const ::clean::EventSink& sink, const std::string& repo, const std::string& line) {
  workflow_clean_event_to_value(sink, event::RepoLog{repo, line});
}

void DeleteProgressReport::operator()(std::uint64_t entries, std::uint64_t bytes, double avg_ms) const {
  // A null list or an index past its end drops the report silently.
  if (!candidates || index >= candidates->size()) return;
  emit_repo_event(sink, repo, ::clean::progress_line((*candidates)[index].rel, entries, bytes, avg_ms));
}

}  // namespace workflows::clean
