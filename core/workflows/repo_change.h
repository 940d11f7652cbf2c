// Changing which repositories an existing workflow holds: adding one (a worktree created in or moved
// into the workflow folder, the Tralvex boundary widened first) and removing one (its target
// dropped, its worktree removed by what is on disk, the boundary shrunk last). Each runs on the
// caller's thread under the workflow's and the repository's locks and reports progress events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/errors.h"
#include "core/tralvex/release.h"
#include "core/workflows/events.h"
#include "core/workflows/manifest.h"
#include "core/workflows/plan.h"

namespace workflows::remove {

// Validation, the boundary re-declared with the new folder and the worktree placed, its
// registration, and workflow.json with the new entry. When that last write fails the new worktree
// is undone and its target dropped. The manifest as written, or the failing step's error.
errors::Result<WorkflowManifest> add_repo_to_workflow(const std::filesystem::path& workflow_folder,
                                                      const WorkflowManifest& manifest, const WorkflowRepoPlan& plan,
                                                      const std::optional<tralvex_release::TralvexConfig>& config,
                                                      ProgressSink sink);

// The entry named exactly `repo_name`: its target dropped (noted in `journal` when not confirmed),
// its worktree removed (or git's records pruned when it is gone), the branch deleted when asked and
// the workflow created it, workflow.json written without it, and the boundary re-declared. The
// manifest as written, or an io error without events when no entry has the name.
errors::Result<WorkflowManifest> remove_repo_from_workflow(const std::filesystem::path& workflow_folder,
                                                           const WorkflowManifest& manifest,
                                                           std::string_view repo_name, bool delete_branch, bool force,
                                                           const std::optional<tralvex_release::TralvexConfig>& config,
                                                           const std::filesystem::path& journal, ProgressSink sink);

// The worktree of one entry (the workflow folder joined with its dir) removed by what is on disk:
// git's removal when it and the main clone exist, a prune when it is gone, the folder deleted
// directly when only the main clone is gone and `force` is set (refused otherwise). The branch goes
// too when `drop_branch`; a branch that cannot go is a warning. Every line belongs to step idx.
errors::Result<void> remove_entry_worktree(const WorkflowRepoEntry& entry, const std::filesystem::path& workflow_folder,
                                           bool drop_branch, bool force,
                                           const std::optional<tralvex_release::TralvexConfig>& tralvex,
                                           std::uint32_t idx, const ProgressSink& sink);

}  // namespace workflows::remove
