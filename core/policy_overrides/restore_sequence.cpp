// The restore sequence: every worktree back to the neutral pattern and re-applied, the clone's own
// configuration given back, the sparse-checkout files this program wrote removed, and the record
// retired. Every outcome is pending.
#include "core/policy_overrides/apply.h"
#include "core/policy_overrides/fault_points.h"
#include "core/policy_overrides/git_commands.h"
#include "core/policy_overrides/git_config.h"
#include "core/policy_overrides/owned_file.h"
#include "core/policy_overrides/recovery_index.h"
#include "core/policy_overrides/worktree_check.h"

namespace policy_overrides {

namespace fs = std::filesystem;

namespace {

using R = PolicyBlockReason;

PolicyOutcome pending(R reason, std::vector<fs::path> paths) {
  return outcome_of(reason, std::move(paths), PolicyState::Pending);
}

// The fault point comes before the write, so at that moment the record in memory is already ahead
// of the one on disk.
errors::Result<void> save(const fs::path& record_path, const PolicyRecord& record, std::string_view point) {
  fault_point(point);
  return write_policy_record(record_path, record, true);
}

errors::Result<SparseKind> sparse_kind(const fs::path& file) {
  auto content = read_optional_file(file);
  if (!content) return errors::fail(std::move(content.error()));
  return classify_sparse(*content);
}

errors::Result<bool> sparse_on(const fs::path& main) { return git_config_bool(main, "core.sparseCheckout"); }

// One worktree from any apply stage to restored.
StepOutcome restore_one(const fs::path& record_path, PolicyRecord& record, const WorktreeRegistration& r) {
  using Out = std::optional<PolicyOutcome>;
  const std::size_t at = worktree_index(record, r.git_dir);
  auto sparse = sparse_on(record.repo_path);
  if (!sparse) return errors::fail(std::move(sparse.error()));

  // The stage is saved before the sparse file is touched, and had_pattern is set only on this
  // first entry. A repeated run keeps the first answer: if the file was there then and is gone
  // now, the next test sees a change, which a fresh look would have hidden.
  if (record.worktrees[at].stage != WorktreeStage::Restoring) {
    auto exists = path_exists(r.sparse_file);
    if (!exists) return errors::fail(std::move(exists.error()));
    record.worktrees[at].had_pattern = *exists;
    record.worktrees[at].stage = WorktreeStage::Restoring;
    if (auto ok = save(record_path, record, "restoring"); !ok) return errors::fail(std::move(ok.error()));
  }
  const ManagedWorktree& w = record.worktrees[at];

  auto kind = sparse_kind(r.sparse_file);
  if (!kind) return errors::fail(std::move(kind.error()));
  // A file that vanished, or whose content is of the kind Other, is left alone and reported. A
  // file that is absent and was absent at the start passes and gets the neutral pattern below.
  if ((*kind == SparseKind::Absent && w.had_pattern) || *kind == SparseKind::Other)
    return Out(pending(R::PatternChanged, {r.sparse_file}));
  // The neutral pattern may be there already from an interrupted run; then nothing is written.
  if (*kind != SparseKind::Neutral) {
    fault_point("neutral");
    if (auto ok = write_owned_file(r.sparse_file, NEUTRAL_SPARSE_PATTERN, true, kLabelSparsePatterns); !ok)
      return errors::fail(std::move(ok.error()));
  }

  // With sparse checkout off and no skip flags owned, there is nothing to re-apply, and control
  // goes straight to the index check.
  if (*sparse || w.owns_skip) {
    auto found = check_worktree(r, &record);
    if (!found) return errors::fail(std::move(found.error()));
    if (*found) return Out(outcome_of(std::move(**found), PolicyState::Pending));
    // The file is read again because it may have changed while the worktree was being checked, and
    // git is about to act on it.
    auto again = sparse_kind(r.sparse_file);
    if (!again) return errors::fail(std::move(again.error()));
    if (*again != SparseKind::Neutral) return Out(pending(R::PatternChanged, {r.sparse_file}));
    fault_point("restore_reapply");
    // The second form is reached only through owns_skip, when the setting is already off.
    const auto args = *sparse ? git_commands::reapply() : git_commands::reapply_without_configuration();
    if (auto ok = run_git_ok(r.path, args); !ok) return errors::fail(std::move(ok.error()));
  }

  auto flags = protected_index_flags(r);
  if (!flags) return errors::fail(std::move(flags.error()));
  std::vector<fs::path> hidden;
  // In git's file listing, S marks a skip-worktree entry and a lower-case letter an
  // assume-unchanged one. An entry tagged S or h holds the restore back, while one tagged H does
  // not.
  for (const IndexFlagEntry& e : *flags)
    if (e.tag == 'S' || (e.tag >= 'a' && e.tag <= 'z')) hidden.push_back(r.path / e.path);
  if (!hidden.empty()) return Out(pending(R::PolicyChanges, std::move(hidden)));

  // Saved only once no such entry is left, because later runs skip a restored worktree without
  // looking at it again.
  record.worktrees[at].stage = WorktreeStage::Restored;
  if (auto ok = save(record_path, record, "restored"); !ok) return errors::fail(std::move(ok.error()));
  return Out();
}

// The recorded previous local values back in the clone's configuration.
StepOutcome give_back_configuration(const PolicyRecord& record) {
  using Out = std::optional<PolicyOutcome>;
  // Returns a failure or an outcome as it is, before any configuration is written.
  if (auto end = recheck_registrations(record, true); !end || *end) return end;
  auto intact = managed_config_intact(record.repo_path, record);
  if (!intact) return errors::fail(std::move(intact.error()));
  // If the managed values are no longer as the record expects, they are left alone, so that a
  // change made since is not overwritten.
  if (!*intact) return Out(configuration_changed_outcome(record));
  fault_point("config_sparse");
  if (auto ok = set_local_config(record.repo_path, "core.sparseCheckout", record.previous_sparse); !ok)
    return errors::fail(std::move(ok.error()));
  // Read again after the write, because putting the clone's own value back does not prove that the
  // setting is now off. The cone value is given back only after this test, and so are the pattern
  // files removed.
  auto sparse = sparse_on(record.repo_path);
  if (!sparse) return errors::fail(std::move(sparse.error()));
  if (*sparse) return Out(configuration_changed_outcome(record));  // another scope keeps it on
  fault_point("config_cone");
  if (auto ok = set_local_config(record.repo_path, "core.sparseCheckoutCone", record.previous_cone); !ok)
    return errors::fail(std::move(ok.error()));
  return Out();
}

StepOutcome clean_one(const fs::path& record_path, PolicyRecord& record, const WorktreeRegistration& r) {
  using Out = std::optional<PolicyOutcome>;
  const std::size_t at = worktree_index(record, r.git_dir);
  // Cleaning is saved before the file is removed, so a run that stops in between resumes with the
  // removal.
  if (record.worktrees[at].stage == WorktreeStage::Restored) {
    record.worktrees[at].stage = WorktreeStage::Cleaning;
    if (auto ok = save(record_path, record, "cleaning"); !ok) return errors::fail(std::move(ok.error()));
  }
  // A worktree already cleaned ends here without a second removal.
  if (record.worktrees[at].stage != WorktreeStage::Cleaning) return Out();
  // Asked again for each worktree, because the setting may have been turned on since the
  // configuration was given back.
  auto sparse = sparse_on(record.repo_path);
  if (!sparse) return errors::fail(std::move(sparse.error()));
  if (*sparse) return Out(configuration_changed_outcome(record));
  auto kind = sparse_kind(r.sparse_file);
  if (!kind) return errors::fail(std::move(kind.error()));
  // An absent file is accepted, since an earlier run may have removed it and stopped before saving
  // that. Content other than the neutral pattern is not deleted.
  if (*kind != SparseKind::Absent && *kind != SparseKind::Neutral) return Out(pending(R::PatternChanged, {r.sparse_file}));
  fault_point("remove_pattern");
  if (auto ok = remove_owned_file(r.sparse_file); !ok) return errors::fail(std::move(ok.error()));
  record.worktrees[at].stage = WorktreeStage::Cleaned;
  if (auto ok = save(record_path, record, "cleaned"); !ok) return errors::fail(std::move(ok.error()));
  return Out();
}

}  // namespace

// Works in three passes over state that the worktrees share: all are restored first, then the
// clone's configuration goes back, and only then are the pattern files removed. Each step saves
// its stage in the record, so a run that ends early can be repeated and goes on from there. The
// record must have an entry for every registration passed in.
errors::Result<PolicyOutcome> restore_worktrees(const fs::path& record_path, const fs::path& index_path,
                                                PolicyRecord& record,
                                                const std::vector<WorktreeRegistration>& registrations) {
  for (const WorktreeRegistration& r : registrations) {
    // With one worktree restored and another still restoring, a repeated run works on the second
    // only.
    const WorktreeStage stage = record.worktrees[worktree_index(record, r.git_dir)].stage;
    if (stage == WorktreeStage::Restored || stage == WorktreeStage::Cleaning || stage == WorktreeStage::Cleaned)
      continue;
    // The first failure or outcome ends the whole sequence; later worktrees keep the stage they
    // have.
    if (auto end = ended(restore_one(record_path, record, r))) return std::move(*end);
  }
  if (auto end = ended(give_back_configuration(record))) return std::move(*end);
  for (const WorktreeRegistration& r : registrations)
    if (auto end = ended(clean_one(record_path, record, r))) return std::move(*end);

  // One last look at the registrations after the cleaning, before the record is given up.
  if (auto end = ended(recheck_registrations(record, true))) return std::move(*end);
  fault_point("retiring");
  // Must come before the record is retired: remove_recovery_entry refuses an owned clone. If the
  // run stops between the two steps, the clone is still listed, as retiring, and can be found
  // again.
  if (auto ok = set_recovery_stage(index_path, record.repo_path, RecoveryStage::Retiring); !ok)
    return errors::fail(std::move(ok.error()));
  fault_point("retire");
  if (auto ok = retire_policy_record(record_path, index_path, record.repo_path); !ok)
    return errors::fail(std::move(ok.error()));
  return PolicyOutcome{};
}

}  // namespace policy_overrides
