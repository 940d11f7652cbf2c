// The commands that start workflow tasks, and the Tralvex registration retry. Each start command
// reads its arguments, runs the checks its operation makes before a task exists, registers a task
// of kind workflow and answers its snapshot; the body runs as its own job (desktop/workflows/).
#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "core/tralvex/pending_journal.h"
#include "core/workflows/plan_read.h"
#include "core/workflows/types.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/args.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"
#include "desktop/host/logging.h"
#include "desktop/host/task_start.h"
#include "desktop/workflows/build_tasks.h"
#include "desktop/workflows/clean_task.h"
#include "desktop/workflows/pull.h"
#include "desktop/workflows/registration_retry.h"
#include "desktop/workflows/removal_tasks.h"
#include "desktop/workflows/task_kinds.h"
#include "desktop/workspace/work_root.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;
namespace wt = workflow_tasks;
using workflows::WorkflowCreatePlan;
using workflows::WorkflowRepoPlan;

// Registers the task the command's kind names and hands its body the handle.
Reply start_workflow_task(CommandContext& ctx, TaskBody body) {
  auto kind = wt::workflow_task_kind(ctx.spec.name, ctx.args);
  if (!kind) return map_command_error(not_implemented(ctx.spec.name));
  // Worked out before the call below, which moves *kind away. The order in which arguments are
  // evaluated is unspecified, so reading kind->op inside that call could read a moved-from value.
  const bool cancellable = wt::is_cancellable(kind->op);
  return start_task(ctx, std::move(*kind), cancellable, std::move(body));
}

// What the creation needs before a task exists: the plan's type, the work root, and the Tralvex
// link the types were read through.
struct CreationGate {
  workflows::WorkflowType type;
  fs::path work_root;
  tralvex_release::TralvexConfig config;
};

// Loads the types and looks for the plan's type by exact id. A load failure is passed on as it is,
// and an id that matches no type gives WorkflowTypeNotFound. An empty work root is not an error
// here: it is returned, and the caller refuses it.
errors::Result<CreationGate> creation_gate(const std::string& type_id) {
  auto loaded = load_workflow_types();
  if (!loaded) return errors::fail(std::move(loaded.error()));
  // These names refer into loaded, which dies with this function, so the gate below has to copy
  // the type and the configuration.
  auto& [config, file] = *loaded;
  const auto found = std::ranges::find(file.types, type_id, &workflows::WorkflowType::id);
  if (found == file.types.end()) return errors::fail(errors::WorkflowTypeNotFound{.type_id = type_id});
  return CreationGate{.type = *found, .work_root = work_root(), .config = config};
}

// The one start command here whose checks run as a blocking job, awaited before any task is
// registered. A plan that fails them is therefore answered as a command error and leaves no failed
// task behind.
rt::Task<Reply> start_workflow_create_task(CommandContext& ctx) {
  // A copy, since four of its fields are overwritten below. type_id refers into this copy, which
  // lives in the coroutine frame, so the reference stays valid while the blocking job uses it.
  WorkflowCreatePlan plan = ctx.args.value<WorkflowCreatePlan>("plan");
  const std::string& type_id = plan.type_id;
  auto gate = co_await ctx.app.runtime().blocking([&type_id] { return creation_gate(type_id); });
  // The result has two layers: the outer one fails when the job itself could not be joined, the
  // inner one when the gate refused the plan. Both must be checked before **gate is read.
  if (!gate) co_return map_command_error(join_error("create_workflow gate", gate.error().text));
  if (!*gate) co_return map_command_error(gate->error());
  const CreationGate& g = **gate;
  // An empty root must stop here: joined with "workflows" it would give the relative path
  // "workflows", which depends on the process's current folder.
  if (g.work_root.empty())
    co_return map_command_error(errors::Io{.context = "create workflow", .cause = "work root no configurado"});
  // The client's values of these four are never used.
  plan.type_name = g.type.name;
  plan.context = g.type.context;
  plan.work_root = g.work_root;
  // Derived from the root in the same place, so the two paths in the plan agree: a root of /w
  // gives /w/workflows.
  plan.workflows_root = g.work_root / "workflows";
  // Captured by value because plan and g belong to this coroutine's frame, and the task's body can
  // outlive it. The plan is captured after the four assignments, so the body gets the corrected
  // values.
  co_return start_workflow_task(ctx, [plan, config = g.config](App& app, tasks::TaskHandle handle) {
    return wt::create_body(app, std::move(handle), plan, config);
  });
}

// Makes no check of its own before the task exists, so a slug or repository the operation cannot
// use shows up through the task and not as an error of this command.
rt::Task<Reply> start_workflow_add_repo_task(CommandContext& ctx) {
  const std::string slug = ctx.args.text("slug");
  const WorkflowRepoPlan plan = ctx.args.value<WorkflowRepoPlan>("repoPlan");
  co_return start_workflow_task(ctx, [slug, plan](App& app, tasks::TaskHandle handle) {
    return wt::add_repo_body(app, std::move(handle), slug, plan);
  });
}

rt::Task<Reply> start_workflow_recreate_task(CommandContext& ctx) {
  const std::string slug = ctx.args.text("slug"), repo = ctx.args.text("repoName");
  // The lambda is no coroutine itself: it calls the body and returns what the body returns. Its
  // captures are copies of the arguments, because ctx belongs to the command and not to the task.
  co_return start_workflow_task(ctx, [slug, repo](App& app, tasks::TaskHandle handle) {
    return wt::recreate_body(app, std::move(handle), slug, repo);
  });
}

// Needs the slug alone; what there is to retry is left for the body to find out.
rt::Task<Reply> start_workflow_retry_task(CommandContext& ctx) {
  const std::string slug = ctx.args.text("slug");
  co_return start_workflow_task(
      ctx, [slug](App& app, tasks::TaskHandle handle) { return wt::retry_body(app, std::move(handle), slug); });
}

rt::Task<Reply> start_workflow_remove_repo_task(CommandContext& ctx) {
  // The journal's path is resolved before the task is registered, so a path that cannot be
  // determined is an immediate command error. The path then travels in the request, and the body
  // need not resolve it again.
  auto journal = tralvex_targets::pending_unregisters_path_or_error();
  if (!journal) co_return map_command_error(journal.error());
  // Gathers the arguments into one value that the lambda copies whole, so the two flags are passed
  // by name and cannot be swapped in a long argument list.
  const wt::RemoveRepoRequest request{.slug = ctx.args.text("slug"),
                                      .repo_name = ctx.args.text("repoName"),
                                      .delete_branch = ctx.args.flag("deleteBranch"),
                                      .force = ctx.args.flag("force"),
                                      .journal = *journal};
  co_return start_workflow_task(ctx, [request](App& app, tasks::TaskHandle handle) {
    return wt::remove_repo_body(app, std::move(handle), request);
  });
}

// Follows the same steps as the removal of one repository, with the journal first, but the request
// names no repository and carries a separate choice for the sessions.
rt::Task<Reply> start_workflow_remove_task(CommandContext& ctx) {
  auto journal = tralvex_targets::pending_unregisters_path_or_error();
  if (!journal) co_return map_command_error(journal.error());
  const wt::RemoveWorkflowRequest request{.slug = ctx.args.text("slug"),
                                          .force = ctx.args.flag("force"),
                                          .delete_branches = ctx.args.flag("deleteBranches"),
                                          .delete_sessions = ctx.args.flag("deleteSessions"),
                                          .journal = *journal};
  co_return start_workflow_task(ctx, [request](App& app, tasks::TaskHandle handle) {
    return wt::remove_workflow_body(app, std::move(handle), request);
  });
}

rt::Task<Reply> start_workflow_pull_task(CommandContext& ctx) {
  // The strategy is read as a typed value, not as text, so the body receives an args::PullStrategy
  // and has no spelling to interpret.
  const PullRequest request{.slug = ctx.args.text("slug"), .strategy = ctx.args.value<args::PullStrategy>("strategy")};
  co_return start_workflow_task(ctx, [request](App& app, tasks::TaskHandle handle) {
    return run_workflow_pull_task(app, std::move(handle), request);
  });
}

rt::Task<Reply> start_workflow_clean_task(CommandContext& ctx) {
  const CleanRequest request{.slug = ctx.args.text("slug"), .force = ctx.args.flag("force")};
  co_return start_workflow_task(ctx, [request](App& app, tasks::TaskHandle handle) {
    return run_workflow_clean_task(app, std::move(handle), request);
  });
}

// Builds the object by hand, which works because each value is a number and needs no escaping.
// With flushed 2, remaining 1 and the other counts 0 it gives
// {"flushed":2,"remaining":1,"retried":0,"resolved":0,"skipped":0}.
std::string report_json(const RegistrationRetryReport& r) {
  return "{\"flushed\":" + std::to_string(r.flushed) + ",\"remaining\":" + std::to_string(r.remaining) +
         ",\"retried\":" + std::to_string(r.retried) + ",\"resolved\":" + std::to_string(r.resolved) +
         ",\"skipped\":" + std::to_string(r.skipped) + "}";
}

// Never an error: what could not be done is logged and counted as not done.
rt::Task<Reply> retry_workflow_registrations_cmd(CommandContext& ctx) {
  // Stays at its initial values when the locks are not registered or the job cannot be joined, and
  // is answered in those cases too.
  RegistrationRetryReport report;
  if (auto locks = ctx.app.state<WorkflowLocks>()) {
    WorkflowLocks& held = *locks;
    // The job is awaited inside the scope of locks, so the reference it captures stays valid for
    // as long as it runs.
    auto joined = co_await ctx.app.runtime().blocking([&held] { return retry_tralvex_registrations(held); });
    if (joined) report = *joined;
    else logging::warn(kLogTarget, "registration retry: join failed: " + joined.error().text);
  } else {
    logging::warn(kLogTarget, "registration retry: " + errors::fmt_core_error(not_registered("WorkflowLocks")));
  }
  co_return answer_json(report_json(report));
}

}  // namespace

void register_workflow_task_commands(CommandRegistry& r) {
  // The readers turn the JSON plans into the same C++ types that the commands above request
  // through ctx.args.value, so a change of type has to be made on both sides.
  r.value_reader("WorkflowCreatePlan", as_any<WorkflowCreatePlan, workflows::read_workflow_create_plan>);
  r.value_reader("WorkflowRepoPlan", as_any<WorkflowRepoPlan, workflows::read_workflow_repo_plan>);
  // The name is more than a label: start_workflow_task passes the command's name to
  // workflow_task_kind to choose the kind of task. Renaming a command here therefore also needs a
  // change to that mapping.
  r.job("start_workflow_create_task", start_workflow_create_task);
  r.job("start_workflow_add_repo_task", start_workflow_add_repo_task);
  r.job("start_workflow_recreate_task", start_workflow_recreate_task);
  r.job("start_workflow_retry_task", start_workflow_retry_task);
  r.job("start_workflow_remove_repo_task", start_workflow_remove_repo_task);
  r.job("start_workflow_remove_task", start_workflow_remove_task);
  r.job("start_workflow_pull_task", start_workflow_pull_task);
  r.job("start_workflow_clean_task", start_workflow_clean_task);
  r.job("retry_workflow_registrations_cmd", retry_workflow_registrations_cmd);
}

}  // namespace app::commands
