// The plan of one worktree creation and its progress events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/json/strict.h"

namespace engine::apply {

// Tagged by "mode": use_existing {branch} or create_new {branch, base}; base may be empty.
struct BranchAction {
  enum class Mode : std::uint8_t { UseExisting, CreateNew };
  Mode mode = Mode::UseExisting;
  std::string branch;
  std::string base;  // create_new only

  static BranchAction use_existing(std::string branch) { return {Mode::UseExisting, std::move(branch), {}}; }
  static BranchAction create_new(std::string branch, std::string base) {
    return {Mode::CreateNew, std::move(branch), std::move(base)};
  }
  bool creates() const { return mode == Mode::CreateNew; }
  bool operator==(const BranchAction&) const = default;
};

enum class DivergenceResolution : std::uint8_t { ResetToRemote, KeepLocal };

struct ApplyPlan {
  std::filesystem::path repo_path;
  std::string repo_name;
  BranchAction branch_action;
  bool fetch_first = false;
  std::filesystem::path worktree_root;
  std::string worktree_alias;
  std::filesystem::path work_root;
  std::optional<DivergenceResolution> divergence_resolution;
  bool operator==(const ApplyPlan&) const = default;
};

// The name used against origin: the branch (use_existing) or the base (create_new), without one
// leading "origin/".
std::string origin_name(const BranchAction& action);

json_strict::Decoded<BranchAction> read_branch_action(const json_strict::Node& node);
// An object (unknown keys ignored, a key twice refused) or an array of the fields in order; the
// array may stop after the seventh field.
json_strict::Decoded<ApplyPlan> read_apply_plan(const json_strict::Node& node);

enum class ApplyStepKind : std::uint8_t { GitFetch, GitWorktreeAdd };
std::string_view step_kind_name(ApplyStepKind kind);  // "git_fetch", "git_worktree_add"

namespace event {
struct Started {
  std::filesystem::path dest;
  std::uint32_t step_count = 0;
};
struct StepStarted {
  std::uint32_t idx = 0;
  ApplyStepKind kind = ApplyStepKind::GitFetch;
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
  ApplyStepKind kind = ApplyStepKind::GitFetch;
  std::string error;
  std::optional<std::string> suggestion;
};
struct Completed {
  std::filesystem::path dest;
  std::uint32_t applied = 0;
};
struct Failed {
  std::string error;
};
}  // namespace event

using ApplyEvent = std::variant<event::Started, event::StepStarted, event::StepLog, event::StepCompleted,
                                event::StepFailed, event::Completed, event::Failed>;
using EventSink = std::function<void(const ApplyEvent&)>;

// {"type": ..., fields}; paths as text with invalid UTF-8 replaced.
nlohmann::json event_to_value(const ApplyEvent& event);

}  // namespace engine::apply

namespace engine {
// The message of a step_started event or the line of a step_log event.
std::optional<std::string> progress_line_text(const apply::ApplyEvent& event);
}  // namespace engine
