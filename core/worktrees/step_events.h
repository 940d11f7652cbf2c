// The events of the worktree tasks that run numbered steps (creation, removal, branch update, sync
// from base): the step events they share, then the task's own end event, and the reporter that
// sends them and keeps that end as the task's outcome.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.h"

namespace worktrees {

namespace step_event {
struct Started {
  std::optional<std::filesystem::path> dest;  // none: the event has no "dest"
  std::uint32_t step_count = 0;
};
struct StepStarted {
  std::uint32_t idx = 0;
  std::string kind;  // "git_fetch", "unlink_top_level", "git_stash_push", ...
  std::string message;
};
struct StepLog {
  std::uint32_t idx = 0;
  std::string line;
};
struct StepCompleted {
  std::uint32_t idx = 0;
};
struct StepFailed {
  std::uint32_t idx = 0;
  std::string kind;
  std::string error;
  std::optional<std::string> suggestion;  // null in the event when none
  bool has_suggestion = true;             // false: the event has no "suggestion" (removal steps)
};
// The task's end ("completed", "failed" or another outcome) with the keys that task defines.
struct Ended {
  nlohmann::json value;
};
}  // namespace step_event

using StepEvent = std::variant<step_event::Started, step_event::StepStarted, step_event::StepLog,
                               step_event::StepCompleted, step_event::StepFailed, step_event::Ended>;
using StepSink = std::function<void(const StepEvent&)>;

// {"type": ..., fields}; paths as text with invalid UTF-8 replaced.
nlohmann::json to_value(const StepEvent& event);
// The line a workflow caller shows for an event: a step's message, a log line, or "fallo: " and
// the error of a failed step; none for the other events.
std::optional<std::string> progress_line(const StepEvent& event);

// The English display text of an error, as events carry it.
std::string error_text(const errors::CoreError& e);

// Sends the step events of one task and keeps its last end event as the outcome.
class StepReporter {
 public:
  explicit StepReporter(StepSink sink) : sink_(std::move(sink)) {}

  void started(std::size_t step_count);
  void step_started(std::size_t idx, std::string_view kind, std::string_view message);
  // The line with invalid UTF-8 replaced.
  void log(std::size_t idx, std::string_view line);
  void completed(std::size_t idx);
  void failed(std::size_t idx, std::string_view kind, const errors::CoreError& error, std::string suggestion);
  // An end event ({"type": ...} and its keys): it replaces the outcome, then it is sent.
  void end(nlohmann::json event);
  std::optional<nlohmann::json> outcome() const;

  // git through the runner; on success each answered line becomes a step_log of idx.
  errors::Result<void> run_logged(const std::filesystem::path& worktree, const std::vector<std::string>& args,
                                  std::size_t idx);

 private:
  StepSink sink_;
  mutable std::mutex mu_;
  std::optional<nlohmann::json> outcome_;
};

}  // namespace worktrees
