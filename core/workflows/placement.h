// Putting one repository's worktree in place inside a workflow folder: adding it (created or moved
// in), keeping, rebuilding or moving back the worktree a manifest entry records, and the release of
// an old path before a move. Every line is a step_log of the caller's step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/errors.h"
#include "core/tralvex/release.h"
#include "core/workflows/events.h"
#include "core/workflows/manifest.h"
#include "core/workflows/plan.h"
#include "core/worktrees/remove.h"

namespace workflows {

// Where a placement happens and what it shares with the rest of its run: the Tralvex link, the
// run's unresponsive flag and the step its lines belong to.
struct PlacementRun {
  std::filesystem::path workflow_folder;
  std::filesystem::path work_root;
  const std::optional<tralvex_release::TralvexConfig>& tralvex;
  bool& unresponsive;
  std::uint32_t idx = 0;
  const ProgressSink& sink;
};

// The work root of an existing workflow: the workflow folder's grandparent, else the folder itself.
std::filesystem::path work_root_of(const std::filesystem::path& workflow_folder);

// Releases the old path from Tralvex (skipped once the run's flag is set; a release that cannot be
// sent or is not answered sets it), then `git worktree move` in the repository.
errors::Result<void> release_and_move(const std::filesystem::path& repo, const std::filesystem::path& old_path,
                                      const std::filesystem::path& dest, const PlacementRun& run);

// A new worktree of the planned repository in the workflow folder (created, or moved in from its
// current path).
errors::Result<void> add_repo_worktree(const WorkflowRepoPlan& plan, const PlacementRun& run);

// Undoes add_repo_worktree: a moved-in worktree goes back to its current path, a created one is
// removed by force with the branch when the entry created it (its Tralvex target released unless
// the run's flag is set). Every line goes to `log`; false when the worktree stays.
bool undo_repo_worktree(const WorkflowRepoPlan& plan, const WorkflowRepoEntry& entry, const PlacementRun& run,
                        const worktrees::LineSink& log);

// Deletes a worktree folder without git: the links inside taken out first (never followed), then
// the tree with retries; io when it stays.
errors::Result<void> remove_worktree_folder(const std::filesystem::path& dest, const worktrees::LineSink& log);

// Makes sure the entry's worktree stands at the workflow folder joined with its dir: a healthy one
// is kept, one on another branch is refused, a broken created one is deleted (links inside unlinked,
// never followed) and made again, a missing one is made again (reusing an existing branch) or moved
// back in. Before anything is deleted or git runs in the repository, the dir and the branch must be
// valid names and the repository must hold ".git".
errors::Result<void> ensure_repo_worktree(const WorkflowRepoEntry& entry, const PlacementRun& run);

}  // namespace workflows
