// What the policy checks report: the four protected files and the two sparse patterns, the outcome
// of a check, the rule that gives an outcome its state and the rule that merges the findings of
// several worktrees.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace policy_overrides {

// Relative to a work tree's root, in the order of every loop over them.
inline constexpr std::array<std::string_view, 4> kProtectedFiles = {
    ".claude/settings.json", ".codex/config.toml", ".codex/rules/default.rules", "opencode.json"};

// The whole tree but the protected files; byte for byte, line feeds only.
inline constexpr std::string_view MANAGED_SPARSE_PATTERN =
    "/*\n!/.claude/settings.json\n!/.codex/config.toml\n!/.codex/rules/default.rules\n!/opencode.json\n";
// The whole tree.
inline constexpr std::string_view NEUTRAL_SPARSE_PATTERN = "/*\n";

enum class PolicyState : std::uint8_t { Inactive, Applied, Pending, Blocked };

enum class PolicyBlockReason : std::uint8_t {
  ForeignSparseCheckout,
  ForeignIndexFlags,
  PolicyChanges,
  PolicyNotRemoved,
  GitOperation,
  RepoBusy,
  WorktreeUnavailable,
  ReparsePoint,
  PatternChanged,
  ConfigurationChanged,
  IndexConflict,
};

// A reason with the paths it is about: what a check reports before a state is given to it.
struct PolicyFinding {
  PolicyBlockReason reason = PolicyBlockReason::GitOperation;
  std::vector<std::filesystem::path> paths;
  bool operator==(const PolicyFinding&) const = default;
};

struct PolicyOutcome {
  std::vector<std::filesystem::path> paths;  // empty for inactive and applied
  PolicyState state = PolicyState::Inactive;
  std::optional<PolicyBlockReason> reason;  // absent for inactive and applied
  bool operator==(const PolicyOutcome&) const = default;
};

// "inactive", "applied", "pending", "blocked".
std::string_view policy_state_name(PolicyState state);
// The snake_case name: "foreign_sparse_checkout" ... "index_conflict".
std::string_view block_reason_name(PolicyBlockReason reason);

// Transient reasons may go away by themselves; all others block.
bool is_transient(PolicyBlockReason reason);
// Restore mode: always pending; otherwise pending for a transient reason, blocked for the others.
PolicyState outcome_state(PolicyBlockReason reason, bool restore_mode);
// The first report is taken; one with the same reason adds its paths; one with another reason
// replaces a transient result only when it blocks; every other report is dropped.
void merge_outcome(std::optional<PolicyFinding>& running, PolicyFinding report);

}  // namespace policy_overrides
