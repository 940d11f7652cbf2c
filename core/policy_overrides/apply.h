// Apply and restore of the policy in one clone: one call moves the clone one pass closer to the
// state the caller wants, recording every stage in the policy record and the recovery index before
// or after the step it stands for, so that the next call finishes whatever a crash interrupted.
// Each call re-reads everything from disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "core/policy_overrides/outcome.h"
#include "core/policy_overrides/record.h"
#include "core/policy_overrides/registrations.h"

namespace policy_overrides {

// `clone_path`: the main worktree or a linked worktree of the clone; `apply` false restores.
// inactive with apply true means an old record was just retired: the caller calls once more.
errors::Result<PolicyOutcome> apply_policy_overrides(const std::filesystem::path& clone_path, bool apply,
                                                     const std::filesystem::path& recovery_index_path);

// The steps of the call; none means "go on".
using StepOutcome = errors::Result<std::optional<PolicyOutcome>>;

// The canonical main worktree folder of a linked worktree; none for a main worktree or on failure.
std::optional<std::filesystem::path> main_worktree_of(const std::filesystem::path& folder);

// The clone folder was moved or renamed: the record (and its recovery entry) take the new places.
StepOutcome rehome_moved_clone(const std::filesystem::path& record_path, const std::filesystem::path& index_path,
                               PolicyRecord& record, const std::filesystem::path& clone_path,
                               const std::filesystem::path& common_dir);

// The registrations, or the outcome of the scan's reason; outside restore mode the checks of the
// listed worktrees are merged into the reason first.
errors::Result<std::variant<std::vector<WorktreeRegistration>, PolicyOutcome>> registration_outcome(
    WorktreeRegistrations scan, const PolicyRecord* record, bool restore_mode);

// The first record of a clone, written before anything changes; `record` is set unless an
// outcome ends the call.
StepOutcome prepare_policy_record(const std::filesystem::path& record_path, const std::filesystem::path& index_path,
                                  const std::filesystem::path& common_dir,
                                  const std::vector<WorktreeRegistration>& registrations, PolicyRecord& record);

// Aligns the record's worktrees with the registrations (moved, added and removed worktrees).
StepOutcome reconcile_worktree_list(const std::filesystem::path& record_path, PolicyRecord& record,
                                    const std::vector<WorktreeRegistration>& registrations, bool sparse);

errors::Result<PolicyOutcome> apply_worktrees(const std::filesystem::path& record_path, PolicyRecord& record,
                                              const std::vector<WorktreeRegistration>& registrations);
errors::Result<PolicyOutcome> restore_worktrees(const std::filesystem::path& record_path,
                                                const std::filesystem::path& index_path, PolicyRecord& record,
                                                const std::vector<WorktreeRegistration>& registrations);

// After a batch of writes: the registrations must still be those the record was aligned with.
StepOutcome recheck_registrations(const PolicyRecord& record, bool restore_mode);

// pending configuration_changed with the record's common directory.
PolicyOutcome configuration_changed_outcome(const PolicyRecord& record);
std::vector<ManagedWorktree> planned_worktrees(const std::vector<WorktreeRegistration>& registrations);
// Registrations without an entry, then entries without a registration (by git directory).
std::vector<std::filesystem::path> changed_worktree_paths(const std::vector<WorktreeRegistration>& registrations,
                                                          const PolicyRecord& record);
// Asked only for registrations the record has just been aligned with.
std::size_t worktree_index(const PolicyRecord& record, const std::filesystem::path& git_dir);

// The call's answer when a step ended it (an outcome or an error); none to go on.
std::optional<errors::Result<PolicyOutcome>> ended(StepOutcome step);

// A reason with its paths and a state.
PolicyOutcome outcome_of(PolicyFinding finding, PolicyState state);
PolicyOutcome outcome_of(PolicyBlockReason reason, std::vector<std::filesystem::path> paths, PolicyState state);

}  // namespace policy_overrides
