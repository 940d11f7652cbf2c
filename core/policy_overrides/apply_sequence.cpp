// The apply sequence: managed patterns, the flags taken, the managed configuration, the re-apply
// of every worktree and the final verification, each stage recorded around its step.
#include "core/policy_overrides/apply.h"
#include "core/policy_overrides/fault_points.h"
#include "core/policy_overrides/git_commands.h"
#include "core/policy_overrides/git_config.h"
#include "core/policy_overrides/owned_file.h"
#include "core/policy_overrides/worktree_check.h"

namespace policy_overrides {

namespace fs = std::filesystem;

namespace {

// The fault point comes before the write: an interruption there leaves the previous record on
// disk, although the caller's copy in memory is already one stage ahead.
errors::Result<void> save(const fs::path& record_path, const PolicyRecord& record, std::string_view point) {
  fault_point(point);
  return write_policy_record(record_path, record, true);
}

errors::Result<bool> has_visible_files(const WorktreeRegistration& r) {
  auto visible = visible_policy_files(r);
  if (!visible) return errors::fail(std::move(visible.error()));
  return !visible->empty();
}

// Hides the protected files of one worktree; an outcome when something stands in the way.
StepOutcome reapply_one(const WorktreeRegistration& r, const PolicyRecord& record) {
  using Out = std::optional<PolicyOutcome>;
  // The check runs before git is asked to change anything, so a finding ends the call with this
  // worktree's files as they were.
  auto found = check_worktree(r, &record);
  if (!found) return errors::fail(std::move(found.error()));
  if (*found) {
    const PolicyState state = outcome_state((*found)->reason, false);
    return Out(outcome_of(std::move(**found), state));
  }
  fault_point("reapply");
  // The refresh has to come first: with stale file times in the index, git can take an untouched
  // file for a changed one and keep it in place.
  if (auto ok = run_git_ok(r.path, git_commands::index_refresh()); !ok) return errors::fail(std::move(ok.error()));
  if (auto ok = run_git_ok(r.path, git_commands::reapply()); !ok) return errors::fail(std::move(ok.error()));
  // git keeps a file it finds changed despite the pattern: the check turns that into an outcome.
  return verify_policy_files_gone(r, record);
}

}  // namespace

// Each planned worktree moves from Planned through PatternReady and Reapplying to Applied, and the
// phase of the whole record follows last. A call that was cut short is resumed by the stored
// stages: every loop below picks up just the worktrees whose stage it handles.
errors::Result<PolicyOutcome> apply_worktrees(const fs::path& record_path, PolicyRecord& record,
                                              const std::vector<WorktreeRegistration>& registrations) {
  const auto applied = PolicyOutcome{.state = PolicyState::Applied};
  // An applied clone whose protected files are all hidden is answered without a write. One visible
  // file is enough to go through the sequence again.
  if (record.phase == PolicyPhase::Applied) {
    bool visible = false;
    for (const WorktreeRegistration& r : registrations) {
      auto v = has_visible_files(r);
      if (!v) return errors::fail(std::move(v.error()));
      visible = visible || *v;
      if (visible) break;
    }
    if (!visible) return applied;
  }

  for (const WorktreeRegistration& r : registrations) {
    ManagedWorktree& w = record.worktrees[worktree_index(record, r.git_dir)];
    if (w.stage != WorktreeStage::Planned) continue;
    auto content = read_optional_file(r.sparse_file);
    if (!content) return errors::fail(std::move(content.error()));
    // A managed file beside a Planned stage is accepted: a crash between writing the pattern and
    // saving the stage leaves exactly that. Other content is not overwritten and ends the call as
    // Blocked.
    const SparseKind kind = classify_sparse(*content);
    if (kind == SparseKind::Absent) {
      fault_point("pattern");
      if (auto ok = write_owned_file(r.sparse_file, MANAGED_SPARSE_PATTERN, true, kLabelSparsePatterns); !ok)
        return errors::fail(std::move(ok.error()));
    } else if (kind != SparseKind::Managed) {
      return outcome_of(PolicyBlockReason::PatternChanged, {r.sparse_file}, PolicyState::Blocked);
    }
    // Saved after the file is in place, worktree by worktree, so PatternReady on disk means that
    // the pattern was there.
    w.stage = WorktreeStage::PatternReady;
    w.had_pattern = true;
    if (auto ok = save(record_path, record, "pattern_ready"); !ok) return errors::fail(std::move(ok.error()));
  }

  // The settings below are shared by the worktrees of the clone, so the list must still match
  // before they are switched on; a worktree that appeared meanwhile would have no pattern
  // prepared.
  if (auto end = ended(recheck_registrations(record, false))) return std::move(*end);

  // The flags that the re-apply sets are recorded as ours before anything can set them.
  bool taken = false;
  // All ready worktrees are claimed in one save, because once sparse checkout is on, an ordinary
  // git command in one of them can set the flags too.
  for (ManagedWorktree& w : record.worktrees) {
    if (w.stage != WorktreeStage::PatternReady) continue;
    w.stage = WorktreeStage::Reapplying;
    w.owns_skip = true;
    taken = true;
  }
  if (taken)
    if (auto ok = save(record_path, record, "owns_skip"); !ok) return errors::fail(std::move(ok.error()));

  // Cone mode goes off before sparse checkout goes on, so that git does not read the managed
  // pattern by cone rules in between. Both values are set again on every pass that gets here,
  // which also covers a crash between them.
  fault_point("cone");
  if (auto ok = set_local_config(record.repo_path, "core.sparseCheckoutCone", "false"); !ok)
    return errors::fail(std::move(ok.error()));
  fault_point("sparse");
  if (auto ok = set_local_config(record.repo_path, "core.sparseCheckout", "true"); !ok)
    return errors::fail(std::move(ok.error()));

  if (auto end = ended(recheck_registrations(record, false))) return std::move(*end);

  for (const WorktreeRegistration& r : registrations) {
    ManagedWorktree& w = record.worktrees[worktree_index(record, r.git_dir)];
    // An applied worktree is taken up again if protected files have come back, for example through
    // a checkout; its stage stays Applied and needs no save.
    if (w.stage == WorktreeStage::Applied) {
      auto visible = has_visible_files(r);
      if (!visible) return errors::fail(std::move(visible.error()));
      if (!*visible) continue;
    } else if (w.stage != WorktreeStage::Reapplying) {
      continue;
    }
    auto out = reapply_one(r, record);
    if (!out) return errors::fail(std::move(out.error()));
    if (*out) return std::move(**out);
    if (w.stage == WorktreeStage::Reapplying) {
      w.stage = WorktreeStage::Applied;
      if (auto ok = save(record_path, record, "applied_stage"); !ok) return errors::fail(std::move(ok.error()));
    }
  }

  if (auto end = ended(recheck_registrations(record, false))) return std::move(*end);
  // Every worktree is verified once more, including those skipped above, since a file may have
  // returned while the others were handled.
  for (const WorktreeRegistration& r : registrations) {
    auto gone = verify_policy_files_gone(r, record);
    if (!gone) return errors::fail(std::move(gone.error()));
    if (*gone) return std::move(**gone);
  }

  // The phase is written last: Applied on disk lets the next call take the short way out at the
  // top. After a crash just before this save, the next call finds the stages at Applied, verifies
  // and saves the phase.
  if (record.phase != PolicyPhase::Applied) {
    record.phase = PolicyPhase::Applied;
    if (auto ok = save(record_path, record, "applied"); !ok) return errors::fail(std::move(ok.error()));
  }
  return applied;
}

}  // namespace policy_overrides
