// The clean of several worktrees of one repository, reported as RepoCleanEvent task events.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/clean/delete.h"
#include "core/clean/worktree_clean.h"
#include "core/errors.h"
#include "core/state/app_state.h"

namespace repo_clean {

using ::clean::EventSink;

struct RepoCleanResult {
  std::uint64_t total_bytes_freed = 0;
  std::uint64_t total_bytes_recycled = 0;
  std::uint64_t failed_worktrees = 0;
  bool operator==(const RepoCleanResult&) const = default;
};

namespace event {
struct Started {
  std::string repo_name;
  std::uint64_t worktree_count = 0;
};
struct WorktreeStarted {
  std::string alias;
  std::filesystem::path path;
  bool is_main = false;
};
struct WorktreeLog {
  std::filesystem::path path;
  std::string line;
};
struct WorktreeCompleted {
  std::filesystem::path path;
  ::clean::WorktreeCleanResult result;
};
struct WorktreeFailed {
  std::filesystem::path path;
  std::string error;
};
struct Completed {
  RepoCleanResult result;
};
}  // namespace event

using RepoCleanEvent = std::variant<event::Started, event::WorktreeStarted, event::WorktreeLog,
                                    event::WorktreeCompleted, event::WorktreeFailed, event::Completed>;

// The event's JSON object ("type" and its fields); a path that is not valid UTF-8 is written with
// U+FFFD in place of the bad bytes.
nlohmann::ordered_json to_value(const RepoCleanEvent& e);
// Builds the event and appends it through the sink.
void repo_clean_event_to_value(const EventSink& sink, const RepoCleanEvent& e);

// The outcome object {"total_bytes_freed", "total_bytes_recycled", "failed_worktrees"}.
nlohmann::ordered_json to_json(const RepoCleanResult& r);

class RepoCleanEmitter {
 public:
  RepoCleanEmitter(std::string guard_line, EventSink sink) : guard_line_(std::move(guard_line)), sink_(std::move(sink)) {}
  // Sends the event; after the run's first worktree_started, the guard's line follows once.
  void emit(const RepoCleanEvent& e);

 private:
  std::string guard_line_;
  EventSink sink_;
  std::atomic<bool> first_started_{false};
};

errors::Result<RepoCleanResult> clean_repo_space(const std::string& repo_name, const std::filesystem::path& repo,
                                                 const state::CleanRules& rules,
                                                 const std::vector<std::filesystem::path>& selected,
                                                 const ::clean::CancelCheck& cancel, const ::clean::CleanGuard& guard,
                                                 RepoCleanEmitter& emitter);

}  // namespace repo_clean
