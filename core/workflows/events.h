// The progress events of the workflow operations: the build-up family (creation, retry,
// recreation, adding a repository) and the take-down family (removals), their JSON form (keys in
// name order, "repo" and "suggestion" always present), and the helpers that send them to the
// operation's task.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/tralvex/release.h"
#include "core/worktrees/step_events.h"

namespace workflows {

enum class WorkflowStepKind : std::uint8_t {
  Validate,
  CreateFolders,
  WriteManifestDraft,
  CreateWorktree,
  MoveWorktree,
  RegisterRoot,
  RegisterWorktrees,
  FinalizeManifest,
};
enum class WorkflowRemoveStepKind : std::uint8_t {
  UnregisterWorktrees,
  RemoveWorktree,
  UnregisterRoot,
  RemoveRootFolder,
  DeleteSessions,
};
std::string_view step_kind_name(WorkflowStepKind kind);
std::string_view step_kind_name(WorkflowRemoveStepKind kind);

namespace event {
struct Started {
  std::string slug;
  std::uint32_t step_count = 0;
};
template <class Kind>
struct StepStartedOf {
  std::uint32_t idx = 0;
  Kind kind{};
  std::optional<std::string> repo;
  std::string message;
};
struct StepLog {
  std::uint32_t idx = 0;
  std::string line;
};
struct StepWarning {
  std::uint32_t idx = 0;
  std::string line;
};
struct StepCompleted {
  std::uint32_t idx = 0;
};
template <class Kind>
struct StepFailedOf {
  std::uint32_t idx = 0;
  Kind kind{};
  std::string error;  // the error's English display text
  std::optional<std::string> suggestion;
};
struct RollbackStarted {};
struct RollbackLog {
  std::string line;
};
struct RollbackCompleted {
  bool ok = false;
};
struct Completed {
  bool tralvex_pending = false;
};
struct Failed {
  std::string error;
};
// The per-repository pair of the workflow operations that visit repositories one by one (clean,
// pull): a repository taken up, and one line about it.
struct RepoStarted {
  std::string repo;
  std::string dir;
};
struct RepoLog {
  std::string repo;
  std::string line;
};
using StepStarted = StepStartedOf<WorkflowStepKind>;
using StepFailed = StepFailedOf<WorkflowStepKind>;
using RemoveStepStarted = StepStartedOf<WorkflowRemoveStepKind>;
using RemoveStepFailed = StepFailedOf<WorkflowRemoveStepKind>;
}  // namespace event

using WorkflowEvent =
    std::variant<event::Started, event::StepStarted, event::StepLog, event::StepWarning, event::StepCompleted,
                 event::StepFailed, event::RollbackStarted, event::RollbackLog, event::RollbackCompleted,
                 event::Completed, event::Failed>;
using WorkflowRemoveEvent =
    std::variant<event::Started, event::RemoveStepStarted, event::StepLog, event::StepWarning, event::StepCompleted,
                 event::RemoveStepFailed, event::Completed, event::Failed>;

// {"type": <variant name>, fields}; texts with invalid UTF-8 replaced.
nlohmann::json to_value(const WorkflowEvent& event);
nlohmann::json to_value(const WorkflowRemoveEvent& event);

// Where an operation's events go: the task layer binds it to its task (TaskManager::push_event).
// An empty sink drops everything.
using ProgressSink = std::function<void(nlohmann::ordered_json payload)>;

void workflow_event_to_value(const ProgressSink& sink, WorkflowEvent event);
void remove_event_to_value(const ProgressSink& sink, WorkflowRemoveEvent event);

void emit_step_log(const ProgressSink& sink, std::uint32_t idx, std::string line);
void emit_step_warning(const ProgressSink& sink, std::uint32_t idx, std::string line);
// A line sink that logs under the index `current` holds when a line arrives.
tralvex_release::LineSink step_log_at(const ProgressSink& sink, const std::uint32_t& current);
// The line of a worktree creation or removal event, as step_log of the current step; events
// without a line are dropped.
void emit_step_log_line(const ProgressSink& sink, const std::uint32_t& current, const worktrees::StepEvent& item);
// The same forwarding as a worktree step sink.
worktrees::StepSink step_sink_at(const ProgressSink& sink, const std::uint32_t& current);
// step_failed, then failed, with the same display text.
void emit_step_failure(const ProgressSink& sink, std::uint32_t idx, WorkflowStepKind kind,
                       const errors::CoreError& error, std::optional<std::string> suggestion);

namespace remove {
// step_log "<prefix>: <line>".
void emit_remove_step_log(const ProgressSink& sink, std::uint32_t idx, std::string_view prefix, std::string_view line);
// step_failed (with the worktree-creation hint as suggestion), then failed.
void emit_remove_step_failure(const ProgressSink& sink, std::uint32_t idx, WorkflowRemoveStepKind kind,
                              const errors::CoreError& error);
}  // namespace remove

}  // namespace workflows
