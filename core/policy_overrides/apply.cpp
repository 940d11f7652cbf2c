/*
 * Carries out one apply or restore call for a clone's policy overrides. apply_policy_overrides
 * locates the policy record in the git common directory, checks it against the stage kept in the
 * recovery index and passes on to run_registered, which lists the worktrees, creates or advances
 * the record and hands over to apply_worktrees or restore_worktrees. Record and index are separate
 * files written one after the other, so the stage tells a later call how far an interrupted one
 * got. Failures end the call as errors, while foreseen obstacles come back as a PolicyOutcome with
 * a reason and a state.
 */
#include "core/policy_overrides/apply.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/engine/repo.h"
#include "core/git/libgit2.h"
#include "core/paths/lexical.h"
#include "core/policy_overrides/fault_points.h"
#include "core/policy_overrides/git_config.h"
#include "core/policy_overrides/owned_file.h"
#include "core/policy_overrides/recovery_index.h"
#include "core/policy_overrides/worktree_check.h"

namespace policy_overrides {

namespace fs = std::filesystem;

namespace {

using R = PolicyBlockReason;

PolicyOutcome pending(R reason, fs::path path) {
  return outcome_of(reason, {std::move(path)}, PolicyState::Pending);
}

PolicyOutcome with_state(PolicyFinding finding, bool restore_mode) {
  // Worked out before the finding is moved from in the next statement.
  const PolicyState state = outcome_state(finding.reason, restore_mode);
  return outcome_of(std::move(finding), state);
}

errors::CoreError invalid(const fs::path& path, std::string_view cause) {
  return errors::policy_override_invalid(path, cause);
}

// Nothing of the policy has been done yet: the record as preparation wrote it.
bool untouched(const PolicyRecord& record) {
  // Asked about a record found while the index still says Preparing. Any progress in it would mean
  // that work began before the record was marked owned, which the order of writes rules out.
  if (record.phase != PolicyPhase::Applying) return false;
  for (const ManagedWorktree& w : record.worktrees)
    if (w.stage != WorktreeStage::Planned || w.had_pattern || w.owns_skip) return false;
  return true;
}

// Lets a call that finds the stage Retiring finish the removal of a record that still exists. A
// record in the Restoring phase with no worktrees counts as cleaned as well.
bool all_cleaned(const PolicyRecord& record) {
  if (record.phase != PolicyPhase::Restoring) return false;
  for (const ManagedWorktree& w : record.worktrees)
    if (w.stage != WorktreeStage::Cleaned) return false;
  return true;
}

PolicyOutcome inactive() { return PolicyOutcome{}; }

// Ends in the same inactive outcome as a clone that has no policy at all, so callers need not tell
// the two apart.
errors::Result<PolicyOutcome> retire(const fs::path& record_path, const fs::path& index_path, const fs::path& key) {
  fault_point("retire");
  if (auto ok = retire_policy_record(record_path, index_path, key); !ok) return errors::fail(std::move(ok.error()));
  return inactive();
}

// `git_dir` relative to `old_common`, joined to `new_common`; none when it lies outside.
std::optional<fs::path> rebased(const fs::path& git_dir, const fs::path& old_common, const fs::path& new_common) {
  if (!paths::is_within(git_dir, old_common)) return std::nullopt;
  // The main worktree's git directory is the common directory itself. Without this case the
  // relative path would be "." and the result would end in "/.".
  if (paths::components_equal(git_dir, old_common)) return new_common;
  // With the old common directory /a/.git and the new one /b/.git, /a/.git/worktrees/w becomes
  // /b/.git/worktrees/w.
  return new_common / git_dir.lexically_normal().lexically_relative(old_common.lexically_normal());
}

// The registration, the record aligned with it, and the remaining steps of the call.
errors::Result<PolicyOutcome> run_registered(const fs::path& clone_path, bool apply, const fs::path& index_path,
                                             const fs::path& record_path, const fs::path& common_dir,
                                             std::optional<PolicyRecord> record,
                                             std::optional<RecoveryStage> recovery, bool restore_mode) {
  auto scan = list_worktree_registrations(clone_path, common_dir);
  if (!scan) return errors::fail(std::move(scan.error()));
  auto listed = registration_outcome(std::move(*scan), record ? &*record : nullptr, restore_mode);
  if (!listed) return errors::fail(std::move(listed.error()));
  if (auto* out = std::get_if<PolicyOutcome>(&*listed)) return std::move(*out);
  const auto& registrations = std::get<std::vector<WorktreeRegistration>>(*listed);
  // The list must not be empty and must start with the main worktree; prepare_policy_record and
  // rehome_moved_clone rely on the same order.
  const WorktreeRegistration& main = registrations.front();
  if (record && !paths::components_equal(record->repo_path, main.path))
    return pending(R::WorktreeUnavailable, record->repo_path);

  // Without a record, apply is true here: apply_policy_overrides has already answered each restore
  // call that found none. A new record is therefore made just for an apply.
  if (!record) {
    PolicyRecord fresh;
    auto prepared = prepare_policy_record(record_path, index_path, common_dir, registrations, fresh);
    if (!prepared) return errors::fail(std::move(prepared.error()));
    if (*prepared) return std::move(**prepared);
    record = std::move(fresh);
  } else if (recovery == RecoveryStage::Preparing) {
    // A crash came between writing the record and marking it owned.
    if (!untouched(*record)) return errors::fail(invalid(record_path, "the preparation state is inconsistent"));
    // The record is complete, so the one step left over from preparation is to mark the index
    // entry as owned.
    fault_point("owned");
    if (auto ok = set_recovery_stage(index_path, main.path, RecoveryStage::Owned); !ok)
      return errors::fail(std::move(ok.error()));
  }

  // The change of phase is saved before restore_worktrees runs. If the restore is interrupted, the
  // next call finds Restoring in the record and carries on restoring, even when it was asked to
  // apply.
  if (!apply && record->phase != PolicyPhase::Restoring) {
    record->phase = PolicyPhase::Restoring;
    fault_point("restoring_phase");
    if (auto ok = write_policy_record(record_path, *record, true); !ok) return errors::fail(std::move(ok.error()));
  }

  // Runs for a record just prepared as well, this time with the record passed in, so that the
  // check can take it into account. A finding ends the call before the worktree steps.
  auto found = check_worktrees(registrations, &*record);
  if (!found) return errors::fail(std::move(found.error()));
  if (*found) return with_state(std::move(**found), restore_mode);

  auto sparse = git_config_bool(main.path, "core.sparseCheckout");
  if (!sparse) return errors::fail(std::move(sparse.error()));
  auto aligned = reconcile_worktree_list(record_path, *record, registrations, *sparse);
  if (!aligned) return errors::fail(std::move(aligned.error()));
  if (*aligned) return std::move(**aligned);

  // Decided by restore_mode and not by apply: a call with apply true still has to finish a restore
  // that an earlier call began.
  if (restore_mode) return restore_worktrees(record_path, index_path, *record, registrations);
  return apply_worktrees(record_path, *record, registrations);
}

}  // namespace

PolicyOutcome outcome_of(PolicyFinding finding, PolicyState state) {
  return PolicyOutcome{.paths = std::move(finding.paths), .state = state, .reason = finding.reason};
}

PolicyOutcome outcome_of(PolicyBlockReason reason, std::vector<fs::path> paths, PolicyState state) {
  return PolicyOutcome{.paths = std::move(paths), .state = state, .reason = reason};
}

// Turns the result of a step into the caller's final answer: an error or an outcome ends the call,
// and an empty optional means that the next step may run.
std::optional<errors::Result<PolicyOutcome>> ended(StepOutcome step) {
  if (!step) return errors::Result<PolicyOutcome>(errors::fail(std::move(step.error())));
  if (*step) return errors::Result<PolicyOutcome>(std::move(**step));
  return std::nullopt;
}

// The state is Pending here; apply_policy_overrides changes it to Blocked when the call was an
// apply.
PolicyOutcome configuration_changed_outcome(const PolicyRecord& record) {
  return pending(R::ConfigurationChanged, record.common_dir);
}

// Answers none for a folder that is not a linked worktree and also for any failure on the way, so
// a caller cannot tell these apart and needs a fallback of its own. apply_policy_overrides then
// uses the canonical form of the folder itself.
std::optional<fs::path> main_worktree_of(const fs::path& folder) {
  auto repo = engine::open_repo(folder);
  if (!repo || !git_repository_is_worktree(repo->get())) return std::nullopt;
  // The common directory is opened as a repository of its own to learn its working directory. A
  // bare repository has none, which the null test below covers.
  auto main = engine::open_repo(git::to_path(git_repository_commondir(repo->get())));
  if (!main) return std::nullopt;
  const char* workdir = git_repository_workdir(main->get());
  if (!workdir) return std::nullopt;
  auto canonical = canonical_path(git::to_path(workdir));
  if (!canonical) return std::nullopt;
  return std::move(*canonical);
}

// A scan without a reason passes its worktrees through. One with a reason ends the call with an
// outcome, and for an apply the worktrees that were listed are checked first, so that their
// findings are merged into it.
errors::Result<std::variant<std::vector<WorktreeRegistration>, PolicyOutcome>> registration_outcome(
    WorktreeRegistrations scan, const PolicyRecord* record, bool restore_mode) {
  using Answer = std::variant<std::vector<WorktreeRegistration>, PolicyOutcome>;
  if (!scan.reason) return Answer(std::move(scan.worktrees));
  if (!restore_mode) {
    // A blocking finding among the listed worktrees is not hidden behind a transient reason.
    auto found = check_worktrees(scan.worktrees, record);
    if (!found) return errors::fail(std::move(found.error()));
    if (*found) merge_outcome(scan.reason, std::move(**found));
  }
  return Answer(with_state(std::move(*scan.reason), restore_mode));
}

// Sets up the record in three writes: the index entry, the record, then the stage Owned. Stopped
// after the first, a later apply comes through here again and a restore just drops the entry.
// Stopped after the second, run_registered finds an untouched record and marks it owned. With
// another order, a record could exist that the index knows nothing about, which
// apply_policy_overrides treats as an error.
StepOutcome prepare_policy_record(const fs::path& record_path, const fs::path& index_path, const fs::path& common_dir,
                                  const std::vector<WorktreeRegistration>& registrations, PolicyRecord& record) {
  using Out = std::optional<PolicyOutcome>;
  auto found = check_worktrees(registrations, nullptr);
  if (!found) return errors::fail(std::move(found.error()));
  if (*found) return Out(with_state(std::move(**found), false));

  const fs::path& main = registrations.front().path;
  // The settings are read before the first write, for two reasons: the record has to hold the
  // values from before the policy, and a failed read then leaves nothing behind to undo.
  auto previous_sparse = local_config_value(main, "core.sparseCheckout");
  if (!previous_sparse) return errors::fail(std::move(previous_sparse.error()));
  auto previous_cone = local_config_value(main, "core.sparseCheckoutCone");
  if (!previous_cone) return errors::fail(std::move(previous_cone.error()));
  auto nonlocal_sparse = nonlocal_config_values(main, "core.sparseCheckout", *previous_sparse);
  if (!nonlocal_sparse) return errors::fail(std::move(nonlocal_sparse.error()));
  auto nonlocal_cone = nonlocal_config_values(main, "core.sparseCheckoutCone", *previous_cone);
  if (!nonlocal_cone) return errors::fail(std::move(nonlocal_cone.error()));

  auto stage = recovery_stage(index_path, main);
  if (!stage) return errors::fail(std::move(stage.error()));
  // These stages mean that a record was written earlier. Starting afresh could store settings the
  // policy had already changed as if they were the previous ones.
  if (*stage == RecoveryStage::Owned || *stage == RecoveryStage::Retiring)
    return errors::fail(invalid(record_path, "the policy record is missing"));
  fault_point("preparing");
  if (auto ok = add_recovery_entry(index_path, main); !ok) return errors::fail(std::move(ok.error()));

  PolicyRecord fresh;
  fresh.repo_path = main;
  fresh.common_dir = common_dir;
  fresh.previous_sparse = std::move(*previous_sparse);
  fresh.previous_cone = std::move(*previous_cone);
  fresh.nonlocal_sparse = std::move(*nonlocal_sparse);
  fresh.nonlocal_cone = std::move(*nonlocal_cone);
  fresh.phase = PolicyPhase::Applying;
  fresh.worktrees = planned_worktrees(registrations);
  fault_point("record");
  if (auto ok = write_policy_record(record_path, fresh, false); !ok) return errors::fail(std::move(ok.error()));
  fault_point("owned");
  if (auto ok = set_recovery_stage(index_path, main, RecoveryStage::Owned); !ok)
    return errors::fail(std::move(ok.error()));
  // Handed to the caller after the three writes have succeeded; on an error the caller's record is
  // unchanged.
  record = std::move(fresh);
  return Out();
}

// Adapts a record to a clone that now lies elsewhere, in memory and on disk. An empty result means
// that the call may go on with the updated record.
StepOutcome rehome_moved_clone(const fs::path& record_path, const fs::path& index_path, PolicyRecord& record,
                               const fs::path& clone_path, const fs::path& common_dir) {
  using Out = std::optional<PolicyOutcome>;
  // A record still present at the old location means that this clone is a copy rather than a moved
  // one. Taking the record over would leave two clones claiming the same entry.
  auto original = path_exists(record.common_dir / kPolicyRecordFile);
  if (!original) return errors::fail(std::move(original.error()));
  if (*original)
    return errors::fail(invalid(clone_path, "the policy record belongs to the clone at " + record.repo_path.native()));

  auto scan = list_worktree_registrations(clone_path, common_dir);
  if (!scan) return errors::fail(std::move(scan.error()));
  // A worktree list with a reason attached is not used to rewrite paths, so the call stops before
  // either file changes.
  if (scan->reason) return Out(outcome_of(std::move(*scan->reason), PolicyState::Pending));

  // Changes are made on a copy, so record keeps its old paths unless the writes succeed.
  PolicyRecord moved = record;
  moved.common_dir = common_dir;
  moved.repo_path = scan->worktrees.front().path;
  for (ManagedWorktree& w : moved.worktrees) {
    auto git_dir = rebased(w.git_dir, record.common_dir, common_dir);
    if (!git_dir) return errors::fail(invalid(record_path, "a worktree is outside the common directory"));
    // The rebased git directory is the link between record and registration: the worktree whose
    // git directory matches supplies the new path. A worktree without a match keeps its recorded
    // path.
    w.git_dir = std::move(*git_dir);
    for (const WorktreeRegistration& r : scan->worktrees)
      if (paths::components_equal(r.git_dir, w.git_dir)) w.path = r.path;
  }

  // The index is keyed by the main worktree's path, so it needs no change when that path stayed
  // the same.
  if (!paths::components_equal(moved.repo_path, record.repo_path)) {
    // Held to the end of this block, so that loading, checking and writing the index happen under
    // one lock.
    auto lock = lock_recovery_index(index_path);
    if (!lock) return errors::fail(std::move(lock.error()));
    auto entries = load_recovery_index(index_path);
    if (!entries) return errors::fail(std::move(entries.error()));
    RecoveryEntry* old_entry = nullptr;
    bool has_new = false;
    for (RecoveryEntry& e : *entries) {
      if (paths::components_equal(e.path, record.repo_path)) old_entry = &e;
      if (paths::components_equal(e.path, moved.repo_path)) has_new = true;
    }
    // An old entry alone is renamed. A new entry alone is what an earlier call leaves when it
    // stops between the index write and the record write, so the index is already right. Both at
    // once are ambiguous and neither is a mismatch, so these two are errors.
    if (old_entry && has_new)
      return errors::fail(
          invalid(moved.repo_path, "the recovery index also lists the previous path " + record.repo_path.native()));
    if (!old_entry && !has_new) return errors::fail(invalid(record.repo_path, "the recovery index has no entry for this clone"));
    if (old_entry) {
      old_entry->path = moved.repo_path;
      fault_point("rehome_entry");
      if (auto ok = write_recovery_index(index_path, *entries, true); !ok) return errors::fail(std::move(ok.error()));
    }
  }
  // The record is written last on purpose. Until then it names the old common directory, so a call
  // after an interruption comes back into this function and completes the move.
  fault_point("rehome_record");
  if (auto ok = write_policy_record(record_path, moved, true); !ok) return errors::fail(std::move(ok.error()));
  record = std::move(moved);
  return Out();
}

errors::Result<PolicyOutcome> apply_policy_overrides(const fs::path& clone_path, bool apply, const fs::path& index_path) {
  SparsePathMemo sparse_paths;
  // Done before the stat below, which follows links and would describe the target instead.
  auto link = find_reparse_point(clone_path);
  if (!link) return errors::fail(std::move(link.error()));
  if (*link) return pending(R::ReparsePoint, **link);
  struct stat st{};
  if (::stat(clone_path.c_str(), &st) != 0) {
    // A clone that is not there is reported as pending, so the caller can try again later; other
    // stat failures are errors.
    if (errno == ENOENT || errno == ENOTDIR) return pending(R::WorktreeUnavailable, clone_path);
    return errors::fail(errors::io_error_errno("inspect " + clone_path.native(), errno));
  }

  fs::path record_path, common_dir;
  {
    // The repository handle lives just for this block, which resolves the record path; the steps
    // after it work from paths.
    auto repo = engine::open_repo(clone_path);
    if (!repo) return errors::fail(std::move(repo.error()));
    auto common_link = find_reparse_point(git::to_path(git_repository_commondir(repo->get())));
    if (!common_link) return errors::fail(std::move(common_link.error()));
    if (*common_link) return pending(R::ReparsePoint, **common_link);
    auto path = policy_record_path(**repo);
    if (!path) return errors::fail(std::move(path.error()));
    record_path = std::move(*path);
  }
  // The record's folder serves as the common directory from here on, so a path without a parent,
  // or a root that is its own parent, is refused.
  if (!record_path.has_parent_path() || record_path.parent_path() == record_path)
    return errors::fail(errors::io_error_msg("resolve policy record", "missing common directory"));
  common_dir = record_path.parent_path();

  auto read = read_policy_record(record_path);
  if (!read) return errors::fail(std::move(read.error()));
  std::optional<PolicyRecord> record = std::move(*read);
  // The record stores the common directory it was written for. A different one means that the
  // clone was moved or copied, and the paths must be settled before the record serves as a key
  // below.
  if (record && !paths::components_equal(record->common_dir, common_dir)) {
    auto moved = rehome_moved_clone(record_path, index_path, *record, clone_path, common_dir);
    if (!moved) return errors::fail(std::move(moved.error()));
    if (*moved) return std::move(**moved);
  }

  fs::path clone_root;
  // A linked worktree is replaced by its main worktree, so that calls from different worktrees of
  // one clone look up the same index entry.
  if (auto main = main_worktree_of(clone_path)) {
    clone_root = std::move(*main);
  } else {
    auto canonical = canonical_path(clone_path);
    if (!canonical) return errors::fail(errors::io_error_errno("resolve clone path", canonical.error()));
    clone_root = std::move(*canonical);
  }
  // Read after a possible move, so that record->repo_path already matches the renamed index entry.
  const fs::path key = record ? record->repo_path : clone_root;
  auto recovery = recovery_stage(index_path, key);
  if (!recovery) return errors::fail(std::move(recovery.error()));

  // Stage and record have to fit each other. No entry requires no record, Preparing allows both,
  // Owned requires one, and the remaining stage allows none or one that is fully cleaned. Other
  // pairs are errors, because guessing could lose the settings saved for the restore.
  if (!*recovery) {
    if (record) return errors::fail(invalid(record_path, "the policy record has no recovery index entry"));
    if (!apply) return inactive();
  } else if (**recovery == RecoveryStage::Preparing) {
    if (!record && !apply) {
      // Preparation stopped before the record was written, so no worktree was changed and dropping
      // the entry is the whole restore.
      if (auto ok = remove_recovery_entry(index_path, key); !ok) return errors::fail(std::move(ok.error()));
      return inactive();
    }
  } else if (**recovery == RecoveryStage::Owned) {
    if (!record) return errors::fail(invalid(record_path, "the policy record is missing"));
  } else {
    // The record is gone but its index entry is left, so retiring runs again to complete the
    // removal.
    if (!record) return retire(record_path, index_path, key);
    if (all_cleaned(*record)) return retire(record_path, index_path, key);
    return errors::fail(invalid(record_path, "the recovery state is inconsistent"));
  }

  bool restore_mode = false;
  if (!record) {
    // The clone's own sparse checkout and per-worktree configuration are never taken over.
    auto sparse = git_config_bool(clone_root, "core.sparseCheckout");
    if (!sparse) return errors::fail(std::move(sparse.error()));
    bool foreign = *sparse;
    // The second setting is looked up when the first is off; either of them alone makes the
    // configuration foreign.
    if (!foreign) {
      auto worktree_config = git_config_bool(clone_root, "extensions.worktreeConfig");
      if (!worktree_config) return errors::fail(std::move(worktree_config.error()));
      foreign = *worktree_config;
    }
    // Returned ahead of run_registered, so the clone's configuration stays as it was found.
    if (foreign) return outcome_of(R::ForeignSparseCheckout, {clone_root}, PolicyState::Blocked);
  } else {
    // With a record in place, the clone's settings are compared with it before any further step,
    // so that a change made by someone else is reported and not overwritten.
    auto intact = managed_config_intact(clone_root, *record);
    if (!intact) return errors::fail(std::move(intact.error()));
    if (!*intact) {
      PolicyOutcome changed = configuration_changed_outcome(*record);
      changed.state = apply ? PolicyState::Blocked : PolicyState::Pending;
      return changed;
    }
    // A restore once begun takes precedence over a new apply. For a record still in Applying, the
    // caller's wish decides.
    restore_mode = record->phase == PolicyPhase::Restoring || !apply;
  }
  return run_registered(clone_path, apply, index_path, record_path, common_dir, std::move(record), *recovery,
                        restore_mode);
}

}  // namespace policy_overrides
