// The events of a workflow clean (WorkflowCleanEvent) and the three ways the workflow clean sends
// them: the writer, one repository's log line, and the deletion's progress report.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/clean/candidates.h"
#include "core/clean/worktree_clean.h"
#include "core/workflows/events.h"

namespace workflows::clean {

namespace event {
struct Started {
  std::string slug;
  std::uint64_t repo_count = 0;
};
using workflows::event::RepoLog;
using workflows::event::RepoStarted;
struct RepoCompleted {
  std::string repo;
  ::clean::WorktreeCleanResult result;
};
struct RepoFailed {
  std::string repo;
  std::string error;
};
struct Completed {
  std::uint64_t total_bytes_freed = 0;
  std::uint64_t total_bytes_recycled = 0;
};
}  // namespace event

using WorkflowCleanEvent = std::variant<event::Started, event::RepoStarted, event::RepoLog, event::RepoCompleted,
                                        event::RepoFailed, event::Completed>;

nlohmann::ordered_json to_value(const WorkflowCleanEvent& e);
// Builds the event's object and appends it through the sink.
void workflow_clean_event_to_value(const ::clean::EventSink& sink, const WorkflowCleanEvent& e);
// "repo_log" {repo, line}.
void emit_repo_event(const ::clean::EventSink& sink, const std::string& repo, const std::string& line);

// The progress report a deletion of the workflow clean calls: the line of the candidate being
// deleted, as "repo_log" of the current repository.
struct DeleteProgressReport {
  ::clean::EventSink sink;
  std::string repo;
  const std::vector<::clean::CleanCandidate>* candidates = nullptr;
  std::size_t index = 0;
  void operator()(std::uint64_t entries, std::uint64_t bytes, double avg_ms) const;
};

}  // namespace workflows::clean
