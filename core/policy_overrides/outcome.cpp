#include "core/policy_overrides/outcome.h"

namespace policy_overrides {

bool is_transient(PolicyBlockReason reason) {
  switch (reason) {
    case PolicyBlockReason::PolicyNotRemoved:
    case PolicyBlockReason::GitOperation:
    case PolicyBlockReason::WorktreeUnavailable:
    case PolicyBlockReason::ReparsePoint:
    case PolicyBlockReason::IndexConflict: return true;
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
    running->paths.insert(running->paths.end(), report.paths.begin(), report.paths.end());
  } else if (is_transient(running->reason) && !is_transient(report.reason)) {
    running = std::move(report);
  }
}

}  // namespace policy_overrides
