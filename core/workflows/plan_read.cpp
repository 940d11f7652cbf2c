/*
 * Decodes workflow plans from JSON nodes through tables that tie each key to a plan member and a
 * reader. The create plan reads its repositories with the repository reader, which in turn passes
 * "mode" to read_mode. An error at any level is handed up, and the partly filled plan is dropped.
 */
#include "core/workflows/plan_read.h"

#include "core/args/variants.h"
#include "core/json/fields.h"

namespace workflows {

namespace js = json_strict;
using js::field;
using js::read_path;

namespace {

// The argument reader yields one flat record with a tag; here it becomes the variant, taking only
// the fields of the chosen mode. Any tag other than MoveExisting ends up as a create.
js::Decoded<WorkflowRepoMode> read_mode(const js::Node& node) {
  auto read = args::read_workflow_repo_mode(node);
  if (!read) return std::unexpected(std::move(read.error()));
  if (read->mode == args::WorkflowRepoMode::Mode::MoveExisting)
    return WorkflowRepoMode(RepoModeMoveExisting{.current_path = read->current_path, .branch = read->branch});
  return WorkflowRepoMode(RepoModeCreate{.branch_action = read->branch_action,
                                         .fetch_first = read->fetch_first,
                                         .divergence_resolution = read->divergence_resolution});
}

// Gives read_optional the one-argument form that the field table expects.
js::Decoded<std::optional<std::string>> read_opt_text(const js::Node& n) {
  return js::read_optional<std::string>(n, js::read_string);
}

}  // namespace

js::Decoded<WorkflowRepoPlan> read_workflow_repo_plan(const js::Node& node) {
  WorkflowRepoPlan plan;
  // The order of this table is also the order of the array form, as in ["api", "/r/api", null,
  // mode], so moving a row changes which input is accepted.
  const js::Field fields[] = {
      field("repo_name", true, plan.repo_name, js::read_string),
      field("main_repo_path", true, plan.main_repo_path, read_path),
      field("dir", false, plan.dir, read_opt_text),
      field("mode", true, plan.mode, read_mode),
  };
  if (auto r = js::read_record(node, "struct WorkflowRepoPlan", fields, {.allow_array_form = true}); !r)
    return std::unexpected(std::move(r.error()));
  return plan;
}

js::Decoded<WorkflowCreatePlan> read_workflow_create_plan(const js::Node& node) {
  WorkflowCreatePlan plan;
  // Here too the row order defines the array form; new rows belong at the end.
  const js::Field fields[] = {
      field("name", true, plan.name, js::read_string),
      field("slug", true, plan.slug, js::read_string),
      field("type_id", true, plan.type_id, js::read_string),
      field("type_name", true, plan.type_name, js::read_string),
      field("context", true, plan.context, js::read_string),
      field("workflows_root", true, plan.workflows_root, read_path),
      field("work_root", true, plan.work_root, read_path),
      field("repos", true, plan.repos,
            [](const js::Node& n) { return js::read_array<WorkflowRepoPlan>(n, read_workflow_repo_plan); }),
  };
  if (auto r = js::read_record(node, "struct WorkflowCreatePlan", fields, {.allow_array_form = true}); !r)
    return std::unexpected(std::move(r.error()));
  return plan;
}

}  // namespace workflows
