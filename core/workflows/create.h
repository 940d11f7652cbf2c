// Building a workflow up: creation from a plan (undone when a repository cannot be placed), the
// retry of a setup that did not finish, and the recreation of one repository's worktree. Each runs
// on the caller's thread under the locks the caller holds and reports through the progress events.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/tralvex/release.h"
#include "core/workflows/events.h"
#include "core/workflows/manifest.h"
#include "core/workflows/plan.h"

namespace workflows::create {

// Validation, folders, a draft workflow.json, one worktree per repository, the Tralvex
// registrations and the final workflow.json with status ready. The manifest, or the error of the
// step that failed.
errors::Result<WorkflowManifest> create_workflow(const WorkflowCreatePlan& plan, std::string_view created_by,
                                                 const tralvex_release::TralvexConfig& config, ProgressSink sink);

// Finishes the setup of the folder's workflow from its own workflow.json and writes it with status
// ready. Without a Tralvex configuration the registration flags stay as read.
errors::Result<WorkflowManifest> retry_workflow_setup(const std::filesystem::path& workflow_folder,
                                                      const std::optional<tralvex_release::TralvexConfig>& config,
                                                      ProgressSink sink);

// Puts back the worktree of the entry named exactly `repo_name` and registers every worktree again.
// The status stays as read.
errors::Result<WorkflowManifest> recreate_workflow_worktree(const std::filesystem::path& workflow_folder,
                                                            std::string_view repo_name,
                                                            const std::optional<tralvex_release::TralvexConfig>& config,
                                                            ProgressSink sink);

}  // namespace workflows::create
