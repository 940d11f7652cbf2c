// The task bodies that build a workflow up: creation, adding a repository, recreating one
// repository's worktree and retrying a creation that stopped half-way.
#pragma once

#include <string>
#include <vector>

#include "core/tralvex/release.h"
#include "core/workflows/manifest.h"
#include "core/workflows/plan.h"
#include "desktop/host/runtime.h"
#include "desktop/tasks/task_manager.h"
#include "desktop/workflows/task_frame.h"

namespace app {
class App;
}

namespace app::workflow_tasks {

// The creator every new manifest records.
inline constexpr std::string_view kCreatorText = workflows::kCreatedBy;

// Records of the plan's new branches ("create" with "create_new"), in plan order.
std::vector<BranchBaseRecord> plan_records(const std::vector<workflows::WorkflowRepoPlan>& repos);
// Records of the manifest's entries the workflow created on a known base, in manifest order.
std::vector<BranchBaseRecord> manifest_records(const std::vector<workflows::WorkflowRepoEntry>& entries);

// The plan as amended by the command; the configuration the command read the types through.
rt::Task<void> create_body(App& app, tasks::TaskHandle handle, workflows::WorkflowCreatePlan plan,
                           tralvex_release::TralvexConfig config);
rt::Task<void> add_repo_body(App& app, tasks::TaskHandle handle, std::string slug, workflows::WorkflowRepoPlan plan);
rt::Task<void> recreate_body(App& app, tasks::TaskHandle handle, std::string slug, std::string repo_name);
rt::Task<void> retry_body(App& app, tasks::TaskHandle handle, std::string slug);

}  // namespace app::workflow_tasks
