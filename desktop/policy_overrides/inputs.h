// What a reconcile pass visits: the registered repositories and the clones of the recovery index,
// merged by clone, in pass order, each with the repository locks it is changed under and the
// decision of what to do with it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/state/app_state.h"

namespace app::policy_overrides {

enum class CloneAction : std::uint8_t { Apply, Restore, LeaveAlone };

struct ReconcileCandidate {
  std::filesystem::path path;            // as the settings or the recovery index hold it
  std::optional<std::string> repo_name;  // none for a clone known only from the recovery index
  bool in_recovery = false;              // listed in the recovery index when the inputs were loaded
  bool operator==(const ReconcileCandidate&) const = default;
};

struct PlannedClone {
  ReconcileCandidate candidate;
  std::vector<std::filesystem::path> lock_paths;  // sorted, without duplicates
  bool operator==(const PlannedClone&) const = default;
};

struct ReconcileInputs {
  std::filesystem::path state_path;
  std::filesystem::path recovery_index_path;  // beside state.yaml
  std::vector<PlannedClone> clones;           // in pass order
};

// Clone key -> the registered repository paths of that clone, in settings order.
using RegisteredClones = std::map<std::filesystem::path, std::vector<std::filesystem::path>>;

// The recovery index beside the settings file.
std::filesystem::path recovery_index_path_for(const std::filesystem::path& state_path);

// Two paths of one clone have one key: a linked worktree's is its main worktree's. Canonical paths
// are compared exactly, letter case included.
std::filesystem::path clone_key(const std::filesystem::path& path);

// Every repository of the settings, enabled or not.
RegisteredClones registered_paths_by_clone(const std::vector<state::RepoEntry>& repos);

// The candidate's path and every registered path of its clone, canonical where they resolve,
// sorted component by component, duplicates dropped.
std::vector<std::filesystem::path> clone_lock_paths(const ReconcileCandidate& candidate,
                                                    const RegisteredClones& registered);

// Applied only when the feature is on, the clone is registered and its one origin is the policy
// origin; restored when it is in the recovery index, carries a policy record or has that origin;
// otherwise never touched.
errors::Result<CloneAction> decide_clone_action(const ReconcileCandidate& candidate, bool enabled,
                                                const RegisteredClones& registered,
                                                const std::filesystem::path& recovery_index_path);

// Logs "policy overrides: unmanaged clone left alone at <path>: <error>" once per distinct text for
// the life of the process.
void warn_unmanaged_clone(const std::filesystem::path& path, const errors::CoreError& error);

// Blocking: the settings and the recovery index as they are now. Candidates whose decision is
// leave_alone are dropped; those whose decision failed are kept (the clone step decides again).
errors::Result<ReconcileInputs> load_reconcile_inputs();

}  // namespace app::policy_overrides
