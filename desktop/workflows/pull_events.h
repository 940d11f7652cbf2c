// What a workflow pull tells the window: its progress events (WorkflowPullEvent), the result of
// each repository (PullRepoResult), the report per repository and the task's outcome, with their
// JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/args/variants.h"
#include "core/workflows/events.h"

namespace app {

using args::PullStrategy;

// "fast_forward_only", "merge", "reset_hard".
std::string_view pull_strategy_name(PullStrategy strategy);

namespace pull {
struct Updated {
  std::string from_sha;
  std::string to_sha;
  bool operator==(const Updated&) const = default;
};
struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
struct NoBase {
  bool operator==(const NoBase&) const = default;
};
struct WorktreeMissing {
  bool operator==(const WorktreeMissing&) const = default;
};
struct WorktreeIncomplete {
  bool operator==(const WorktreeIncomplete&) const = default;
};
struct IndexLocked {
  std::optional<std::string> lock_path;
  bool operator==(const IndexLocked&) const = default;
};
struct BranchMismatch {
  std::string expected;
  std::string actual;  // "" for a detached HEAD
  bool operator==(const BranchMismatch&) const = default;
};
struct OperationInProgress {
  bool operator==(const OperationInProgress&) const = default;
};
struct Diverged {
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool operator==(const Diverged&) const = default;
};
struct MergeConflicts {
  bool operator==(const MergeConflicts&) const = default;
};
struct StashConflict {
  std::string pre_pull_sha;
  std::string post_pull_sha;
  std::string stash_sha;
  bool operator==(const StashConflict&) const = default;
};
struct Failed {
  std::string error;  // the error's English display text
  bool operator==(const Failed&) const = default;
};
}  // namespace pull

using PullRepoResult =
    std::variant<pull::Updated, pull::UpToDate, pull::NoBase, pull::WorktreeMissing, pull::WorktreeIncomplete,
                 pull::IndexLocked, pull::BranchMismatch, pull::OperationInProgress, pull::Diverged,
                 pull::MergeConflicts, pull::StashConflict, pull::Failed>;

// The result's "kind" ("updated", "stash_conflict", ...).
std::string_view pull_result_kind(const PullRepoResult& result);

struct PullRepoReport {
  std::string repo;
  std::string dir;
  std::filesystem::path worktree_path;
  std::filesystem::path main_repo_path;
  PullRepoResult result;
};

struct PullOutcome {
  PullStrategy strategy = PullStrategy::FastForwardOnly;
  std::vector<PullRepoReport> repos;
};

namespace pull_event {
struct Started {
  std::string slug;
  std::uint64_t repo_count = 0;
  PullStrategy strategy = PullStrategy::FastForwardOnly;
};
using workflows::event::RepoLog;
using workflows::event::RepoStarted;
struct RepoCompleted {
  std::string repo;
  PullRepoResult result;
};
struct Completed {
  std::uint32_t updated = 0;
  std::uint32_t up_to_date = 0;
  std::uint32_t attention = 0;
  bool operator==(const Completed&) const = default;
};
}  // namespace pull_event

using WorkflowPullEvent = std::variant<pull_event::Started, pull_event::RepoStarted, pull_event::RepoLog,
                                       pull_event::RepoCompleted, pull_event::Completed>;

// {"kind": ..., fields}; texts with invalid UTF-8 replaced.
nlohmann::ordered_json to_value(const PullRepoResult& result);
nlohmann::ordered_json to_value(const PullRepoReport& report);
nlohmann::ordered_json to_value(const PullOutcome& outcome);
// {"type": ..., fields}.
nlohmann::ordered_json to_value(const WorkflowPullEvent& event);

// Writes the event and appends it through the sink.
void pull_event_to_value(const workflows::ProgressSink& sink, const WorkflowPullEvent& event);
// repo_log {repo, line}.
void emit_pull_repo_log(const workflows::ProgressSink& sink, const std::string& repo, const std::string& line);

// The summary of `completed`: updated and up_to_date by kind, attention for every other kind but
// no_base, which counts nowhere.
pull_event::Completed pull_summary(const std::vector<PullRepoReport>& reports);

}  // namespace app
