/*
 * Turns a command name and its arguments into the description of the workflow task: the operation,
 * the slug and the repositories concerned. A constant table pairs each command with an operation
 * and a function that copies the arguments it needs. The lookup sets the operation, then lets that
 * function fill in the rest.
 */
#include "desktop/workflows/task_kinds.h"

#include <array>

#include "core/workflows/plan.h"

namespace app::workflow_tasks {

namespace {

using tasks::WorkflowTaskOp;
using tasks::kind::Workflow;
using Build = void (*)(const Args&, Workflow&);

// One command of the table. `build` is a plain function pointer, so the lambdas in the rows must
// capture nothing.
struct Row {
  std::string_view command;
  WorkflowTaskOp op;
  Build build;
};

std::vector<std::string> one(const std::string& name) { return {name}; }

// Fields that a row does not set keep the defaults of Workflow, so a new field has to be filled in
// each row that needs it.
constexpr std::array<Row, 8> kRows{{
    {"start_workflow_create_task", WorkflowTaskOp::Create,
     [](const Args& a, Workflow& k) {
       // Creation takes the slug and the repository names from the plan; the other rows read a
       // "slug" argument.
       const auto& plan = a.value<workflows::WorkflowCreatePlan>("plan");
       k.slug = plan.slug;
       for (const auto& r : plan.repos) k.repo_names.push_back(r.repo_name);
     }},
    {"start_workflow_add_repo_task", WorkflowTaskOp::AddRepo,
     [](const Args& a, Workflow& k) {
       k.slug = a.text("slug");
       k.repo_names = one(a.value<workflows::WorkflowRepoPlan>("repoPlan").repo_name);
     }},
    {"start_workflow_recreate_task", WorkflowTaskOp::Recreate,
     [](const Args& a, Workflow& k) {
       k.slug = a.text("slug");
       k.repo_names = one(a.text("repoName"));
     }},
    {"start_workflow_retry_task", WorkflowTaskOp::Retry,
     [](const Args& a, Workflow& k) {
       k.slug = a.text("slug");
       k.repo_names = a.texts("repoNames");
     }},
    {"start_workflow_remove_repo_task", WorkflowTaskOp::RemoveRepo,
     [](const Args& a, Workflow& k) {
       k.slug = a.text("slug");
       k.repo_names = one(a.text("repoName"));
       k.branch_repo_paths = a.texts("branchRepoPaths");
     }},
    {"start_workflow_remove_task", WorkflowTaskOp::Remove,
     [](const Args& a, Workflow& k) {
       k.slug = a.text("slug");
       k.repo_names = a.texts("repoNames");
       k.branch_repo_paths = a.texts("branchRepoPaths");
       // Only a whole removal sets this flag; removing one repository passes just the branch
       // paths.
       k.all_branches = a.flag("allBranches");
     }},
    {"start_workflow_pull_task", WorkflowTaskOp::Pull,
     [](const Args& a, Workflow& k) {
       k.slug = a.text("slug");
       k.repo_names = a.texts("repoNames");
     }},
    {"start_workflow_clean_task", WorkflowTaskOp::Clean,
     [](const Args& a, Workflow& k) {
       k.slug = a.text("slug");
       k.repo_names = a.texts("repoNames");
       // A constant of the operation, not an argument: no other row sets it.
       k.cleaned_estimate = true;
     }},
}};

}  // namespace

// The name must match a row exactly. An unknown command gives none and its arguments are not read.
std::optional<Workflow> workflow_task_kind(std::string_view command, const Args& args) {
  for (const Row& row : kRows) {
    if (row.command != command) continue;
    Workflow kind;
    kind.op = row.op;
    row.build(args, kind);
    return kind;
  }
  return std::nullopt;
}

}  // namespace app::workflow_tasks
