/*
 * Gives policy states and block reasons their fixed texts and decides what findings amount to.
 * merge_outcome folds findings one by one into a running result, and outcome_state gives a reason
 * its state. Both rest on is_transient, so they agree on which reasons block.
 */
#include "core/policy_overrides/outcome.h"

namespace policy_overrides {

std::string_view policy_state_name(PolicyState state) {
  switch (state) {
    case PolicyState::Inactive: return "inactive";
    case PolicyState::Applied: return "applied";
    case PolicyState::Pending: return "pending";
    case PolicyState::Blocked: return "blocked";
  }
  // Reached for a value outside the enumerators; with no default label, compilers can still warn
  // about an unhandled one.
  return "blocked";
}

std::string_view block_reason_name(PolicyBlockReason reason) {
  using R = PolicyBlockReason;
  switch (reason) {
    case R::ForeignSparseCheckout: return "foreign_sparse_checkout";
    case R::ForeignIndexFlags: return "foreign_index_flags";
    case R::PolicyChanges: return "policy_changes";
    case R::PolicyNotRemoved: return "policy_not_removed";
    case R::GitOperation: return "git_operation";
    case R::RepoBusy: return "repo_busy";
    case R::WorktreeUnavailable: return "worktree_unavailable";
    case R::ReparsePoint: return "reparse_point";
    case R::PatternChanged: return "pattern_changed";
    case R::ConfigurationChanged: return "configuration_changed";
    case R::IndexConflict: return "index_conflict";
  }
  return "index_conflict";
}

bool is_transient(PolicyBlockReason reason) {
  switch (reason) {
    case PolicyBlockReason::PolicyNotRemoved:
    case PolicyBlockReason::GitOperation:
    case PolicyBlockReason::WorktreeUnavailable:
    case PolicyBlockReason::ReparsePoint:
    case PolicyBlockReason::IndexConflict: return true;
    // A reason added to the enum blocks unless it is listed above.
    default: return false;
  }
}

PolicyState outcome_state(PolicyBlockReason reason, bool restore_mode) {
  if (restore_mode || is_transient(reason)) return PolicyState::Pending;
  return PolicyState::Blocked;
}

void merge_outcome(std::optional<PolicyFinding>& running, PolicyFinding report) {
  if (!running) {
    running = std::move(report);
  } else if (running->reason == report.reason) {
    // Paths are appended without a check for duplicates.
    running->paths.insert(running->paths.end(), report.paths.begin(), report.paths.end());
  } else if (is_transient(running->reason) && !is_transient(report.reason)) {
    // The transient paths go too: GitOperation, PolicyChanges, then IndexConflict ends as
    // PolicyChanges with its own paths.
    running = std::move(report);
  }
}

}  // namespace policy_overrides
