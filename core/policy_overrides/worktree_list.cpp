// The record's worktree list against the clone's registrations: alignment after worktrees were
// added, moved or removed, and the re-check after every batch of writes.
#include <sys/stat.h>

#include <cerrno>

#include "core/paths/lexical.h"
#include "core/policy_overrides/apply.h"
#include "core/policy_overrides/fault_points.h"
#include "core/policy_overrides/owned_file.h"
#include "core/policy_overrides/worktree_check.h"

namespace policy_overrides {

namespace fs = std::filesystem;

namespace {

const WorktreeRegistration* registration_of(const std::vector<WorktreeRegistration>& registrations,
                                            const fs::path& git_dir) {
  for (const WorktreeRegistration& r : registrations)
    if (paths::components_equal(r.git_dir, git_dir)) return &r;
  return nullptr;
}

// The entry a registration the record does not list gets, by the record's phase and what its
// sparse-checkout file holds; none when the combination cannot come from this program.
errors::Result<std::optional<ManagedWorktree>> entry_for(const WorktreeRegistration& r, PolicyRecord& record,
                                                         bool sparse) {
  using Out = std::optional<ManagedWorktree>;
  auto content = read_optional_file(r.sparse_file);
  if (!content) return errors::fail(std::move(content.error()));
  const SparseKind kind = classify_sparse(*content);
  auto entry = [&](WorktreeStage stage, bool had, bool owns) {
    return Out(ManagedWorktree{.git_dir = r.git_dir, .path = r.path, .stage = stage, .had_pattern = had, .owns_skip = owns});
  };
  switch (record.phase) {
    case PolicyPhase::Applying:
      if (kind == SparseKind::Absent) return entry(WorktreeStage::Planned, false, false);
      if (kind == SparseKind::Managed)
        return entry(sparse ? WorktreeStage::Reapplying : WorktreeStage::PatternReady, true, sparse);
      return Out();
    case PolicyPhase::Applied: {
      if (kind == SparseKind::Absent) {
        record.phase = PolicyPhase::Applying;
        return entry(WorktreeStage::Planned, false, false);
      }
      if (kind != SparseKind::Managed) return Out();
      auto visible = visible_policy_files(r);
      if (!visible) return errors::fail(std::move(visible.error()));
      if (visible->empty()) return entry(WorktreeStage::Applied, true, true);
      if (!sparse) return Out();
      record.phase = PolicyPhase::Applying;
      return entry(WorktreeStage::Reapplying, true, true);
    }
    case PolicyPhase::Restoring:
      if (kind == SparseKind::Managed && (sparse || configuration_given_back(record)))
        return entry(WorktreeStage::Applied, true, true);
      if (kind == SparseKind::Neutral) return entry(WorktreeStage::Restoring, true, false);
      if (kind == SparseKind::Absent)
        return sparse ? entry(WorktreeStage::Restoring, false, false) : entry(WorktreeStage::Cleaned, false, false);
      return Out();
  }
  return Out();
}

}  // namespace

std::vector<ManagedWorktree> planned_worktrees(const std::vector<WorktreeRegistration>& registrations) {
  std::vector<ManagedWorktree> out;
  for (const WorktreeRegistration& r : registrations)
    out.push_back({.git_dir = r.git_dir, .path = r.path, .stage = WorktreeStage::Planned});
  return out;
}

std::vector<fs::path> changed_worktree_paths(const std::vector<WorktreeRegistration>& registrations,
                                             const PolicyRecord& record) {
  std::vector<fs::path> out;
  for (const WorktreeRegistration& r : registrations)
    if (!find_managed_worktree(&record, r.git_dir)) out.push_back(r.path);
  for (const ManagedWorktree& w : record.worktrees)
    if (!registration_of(registrations, w.git_dir)) out.push_back(w.path);
  return out;
}

std::size_t worktree_index(const PolicyRecord& record, const fs::path& git_dir) {
  for (std::size_t i = 0; i < record.worktrees.size(); ++i)
    if (paths::components_equal(record.worktrees[i].git_dir, git_dir)) return i;
  return record.worktrees.size();
}

StepOutcome reconcile_worktree_list(const fs::path& record_path, PolicyRecord& record,
                                    const std::vector<WorktreeRegistration>& registrations, bool sparse) {
  using Out = std::optional<PolicyOutcome>;
  PolicyRecord aligned = record;
  aligned.worktrees.clear();
  for (const ManagedWorktree& w : record.worktrees) {
    if (const WorktreeRegistration* r = registration_of(registrations, w.git_dir)) {
      ManagedWorktree kept = w;
      kept.path = r->path;  // the worktree folder may have been moved
      aligned.worktrees.push_back(std::move(kept));
      continue;
    }
    struct stat st{};
    if (::lstat(w.git_dir.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
      return Out(outcome_of(PolicyBlockReason::WorktreeUnavailable, {w.path}, PolicyState::Pending));
  }
  for (const WorktreeRegistration& r : registrations) {
    if (find_managed_worktree(&aligned, r.git_dir)) continue;
    auto entry = entry_for(r, aligned, sparse);
    if (!entry) return errors::fail(std::move(entry.error()));
    if (!*entry) {
      const PolicyState state = record.phase == PolicyPhase::Restoring ? PolicyState::Pending : PolicyState::Blocked;
      return Out(outcome_of(PolicyBlockReason::PatternChanged, {r.sparse_file}, state));
    }
    aligned.worktrees.push_back(std::move(**entry));
  }
  if (aligned == record) return Out();
  fault_point("worktree_list");
  if (auto ok = write_policy_record(record_path, aligned, true); !ok) return errors::fail(std::move(ok.error()));
  record = std::move(aligned);
  return Out();
}

StepOutcome recheck_registrations(const PolicyRecord& record, bool restore_mode) {
  using Out = std::optional<PolicyOutcome>;
  auto scan = list_worktree_registrations(record.repo_path, record.common_dir);
  if (!scan) return errors::fail(std::move(scan.error()));
  auto listed = registration_outcome(std::move(*scan), &record, restore_mode);
  if (!listed) return errors::fail(std::move(listed.error()));
  if (auto* out = std::get_if<PolicyOutcome>(&*listed)) return Out(std::move(*out));
  const auto& registrations = std::get<std::vector<WorktreeRegistration>>(*listed);
  if (auto changed = changed_worktree_paths(registrations, record); !changed.empty())
    return Out(outcome_of(PolicyBlockReason::GitOperation, std::move(changed), PolicyState::Pending));
  auto found = check_worktrees(registrations, &record);
  if (!found) return errors::fail(std::move(found.error()));
  if (!*found) return Out();
  const PolicyState state = outcome_state((*found)->reason, restore_mode);
  return Out(outcome_of(std::move(**found), state));
}

}  // namespace policy_overrides
