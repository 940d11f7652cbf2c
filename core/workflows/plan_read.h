// Reading the workflow plans from command arguments: each record as an object (other keys ignored)
// or as an array of its values in order.
#pragma once

#include "core/json/strict.h"
#include "core/workflows/plan.h"

namespace workflows {

// repo_name, main_repo_path, dir (null or absent: none), mode; the array form in that order.
json_strict::Decoded<WorkflowRepoPlan> read_workflow_repo_plan(const json_strict::Node& node);
// name, slug, type_id, type_name, context, workflows_root, work_root, repos: all required.
json_strict::Decoded<WorkflowCreatePlan> read_workflow_create_plan(const json_strict::Node& node);

}  // namespace workflows
