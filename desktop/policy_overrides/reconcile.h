// One reconcile pass: every clone of the inputs in turn, under its repository locks, then the
// status of the whole pass.
#pragma once

#include <filesystem>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "core/policy_overrides/outcome.h"
#include "desktop/host/runtime.h"
#include "desktop/policy_overrides/inputs.h"
#include "desktop/policy_overrides/status.h"

namespace app {
class App;
class PolicyCoordinator;
}  // namespace app

namespace app::policy_overrides {

// The clone is left alone: it gets no entry.
struct NoStatus {
  bool operator==(const NoStatus&) const = default;
};
// The locks held no longer cover every repository of the clone: its previous entry stays and
// another pass follows.
struct KeepPrevious {
  bool operator==(const KeepPrevious&) const = default;
};
using CloneResult = std::variant<::policy_overrides::PolicyOutcome, errors::CoreError, NoStatus, KeepPrevious>;

// The lock file that other processes on this data folder (the folder of the recovery index) take
// for the clone, so that one process at a time applies, restores or checks it: one per clone key.
std::filesystem::path clone_lock_file(const std::filesystem::path& recovery_index_path, const ReconcileCandidate& candidate);

// Blocking, with the clone's repository locks (`locked`) and its lock file held: decides again from
// a fresh read of the settings and applies or restores.
CloneResult reconcile_clone(const ReconcileCandidate& candidate, const std::vector<std::filesystem::path>& locked,
                            const std::filesystem::path& state_path, const std::filesystem::path& recovery_index_path);

// The entries of a pass from its results, in order; `again` is set when a clone kept its previous
// entry.
std::vector<RepoPolicyStatus> assemble_statuses(const std::vector<RepoPolicyStatus>& previous,
                                                const std::vector<std::pair<ReconcileCandidate, CloneResult>>& results,
                                                bool& again);

// Loads the inputs, visits every clone and publishes the result.
rt::Task<void> run_pass(App& app, PolicyCoordinator& coordinator);

}  // namespace app::policy_overrides
