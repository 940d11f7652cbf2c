// Taking a whole workflow down: the Tralvex targets of its worktrees dropped, every worktree
// removed by what is on disk (its branch too when asked and the workflow created it), the root's
// target dropped and the workflow folder deleted, as numbered steps with progress events. Runs on the
// caller's thread under the workflow's lock and the locks of all its main clones.
#pragma once

#include <filesystem>
#include <optional>

#include "core/errors.h"
#include "core/tralvex/release.h"
#include "core/workflows/events.h"
#include "core/workflows/manifest.h"

namespace workflows::remove {

struct WorkflowRemoval {
  std::filesystem::path workflow_folder;
  std::filesystem::path journal;  // pending-unregisters.json
  std::optional<tralvex_release::TralvexConfig> tralvex;
  bool force = false;
  bool delete_branches = false;
};

// The steps in order; the first that fails emits step_failed and failed and stops the run, leaving
// what is done done. Nothing is deleted through a link or outside the workflow folder: a worktree
// path that is a link or resolves elsewhere fails its step (workflow_manifest_invalid), and a
// workflow folder that is itself a link is only unlinked. Releases Tralvex does not confirm go to
// the journal and make the final `completed` carry tralvex_pending.
errors::Result<void> remove_workflow(const WorkflowRemoval& removal, const WorkflowManifest& manifest,
                                     const ProgressSink& sink);

}  // namespace workflows::remove
