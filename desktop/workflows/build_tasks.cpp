/*
 * Runs the jobs that build workflows as coroutines reporting through a task handle. Each body
 * takes the workflow lock first and any repository locks second, and stops when a lock is not
 * granted. It then gives the engine a job and ends the task with what the engine answered. The
 * branch records are worked out before the engine runs, from the plan or from the manifest as
 * loaded. The jobs capture the bodies' locals by reference, which holds because each body awaits
 * its job before it returns.
 */
#include "desktop/workflows/build_tasks.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/state/storage.h"
#include "core/workflows/create.h"
#include "core/workflows/repo_change.h"
#include "desktop/host/app.h"
#include "desktop/host/locks.h"
#include "desktop/host/logging.h"
#include "desktop/host/task_start.h"
#include "desktop/tasks/finish.h"

namespace app::workflow_tasks {

namespace fs = std::filesystem;
using workflows::WorkflowManifest;
using workflows::ProgressSink;

namespace {

// Remembers the new workflow: first in the order, its type the last one used. Only logged when it
// fails; the workflow stands either way.
rt::Task<void> persist_created(App& app, const std::string& slug, const std::string& type_id) {
  // Captures slug and type_id by reference; both are locals of the awaiting create_body, so they
  // live until the update is done.
  const SettingsEdit edit = [&](state::AppState& st) -> errors::Result<bool> {
    st.workflows.last_type_id = type_id;
    auto& order = st.workflows.order;
    // Erased before it is inserted, so the slug stands in the order once: [a, b] with b becomes
    // [b, a].
    std::erase(order, slug);
    order.insert(order.begin(), slug);
    return true;
  };
  co_await update_settings_logged(app, "persist workflow created", edit);
}

}  // namespace

std::vector<BranchBaseRecord> plan_records(const std::vector<workflows::WorkflowRepoPlan>& repos) {
  std::vector<BranchBaseRecord> out;
  for (const auto& r : repos) {
    const auto* made = std::get_if<workflows::RepoModeCreate>(&r.mode);
    // get_if answers null for any other mode, so that test must come before branch_action is read.
    if (!made || !made->branch_action.creates()) continue;
    out.push_back({r.main_repo_path, made->branch_action.branch, made->branch_action.base});
  }
  return out;
}

std::vector<BranchBaseRecord> manifest_records(const std::vector<workflows::WorkflowRepoEntry>& entries) {
  std::vector<BranchBaseRecord> out;
  // An entry without a known base gives no record, so the result can be shorter than the entries,
  // or empty.
  for (const auto& e : entries)
    if (e.origin == workflows::WorkflowRepoOrigin::Created && !e.base_branch.empty())
      out.push_back({e.main_repo_path, e.branch, e.base_branch});
  return out;
}

rt::Task<void> create_body(App& app, tasks::TaskHandle handle, workflows::WorkflowCreatePlan plan,
                           tralvex_release::TralvexConfig config) {
  // Copied before the job gets the plan by reference, since both are used again after the engine
  // ran.
  const std::string slug = plan.slug, type_id = plan.type_id;
  auto workflow_guard = co_await lock_workflow(app, handle, slug);
  if (!workflow_guard) co_return;
  std::vector<fs::path> repos;
  for (const auto& r : plan.repos) repos.push_back(r.main_repo_path);
  auto repo_guards = co_await lock_repos(app, handle, repos);
  if (!repo_guards) co_return;
  handle.mark_running();
  const std::vector<BranchBaseRecord> records = plan_records(plan.repos);
  const EngineJob<WorkflowManifest> job = [&plan, &config](const ProgressSink& sink) {
    return workflows::create::create_workflow(plan, kCreatorText, config, sink);
  };
  auto result = co_await run_engine(app, handle, job);
  // Two layers: the outer one says whether run_engine brought back an answer at all, the inner one
  // whether the engine succeeded.
  const bool created = result && *result;
  // Recorded while the repository locks are still held. They are released before the settings are
  // written, which needs only the workflow, and that lock stays until the body ends.
  if (created) co_await record_branch_bases(app, records);
  repo_guards->clear();
  if (created) co_await persist_created(app, slug, type_id);
  // Comes last, so whoever sees a successful task end finds the branch bases and the workflow
  // order already handled.
  finish_with_manifest(handle, result, "workflow_create task");
}

rt::Task<void> add_repo_body(App& app, tasks::TaskHandle handle, std::string slug, workflows::WorkflowRepoPlan plan) {
  auto locked = co_await lock_and_resolve(app, handle, slug, "workflow_add_repo resolve");
  if (!locked) co_return;
  // Points into locked, which must stay in scope until the engine is done; it keeps the workflow
  // lock as well.
  const workflows::LoadedWorkflow* loaded = &locked->workflow;
  const std::vector<fs::path> repos{plan.main_repo_path};
  auto repo_guards = co_await lock_repos(app, handle, repos);
  if (!repo_guards) co_return;
  // The single plan is wrapped in a vector to share plan_records. An added repository that opens
  // no new branch gives an empty list.
  const std::vector<BranchBaseRecord> records = plan_records(std::vector{plan});
  const auto config = tralvex_release::load_tralvex_config();
  const EngineJob<WorkflowManifest> job = [&](const ProgressSink& sink) {
    return workflows::remove::add_repo_to_workflow(loaded->path, loaded->manifest, plan, config, sink);
  };
  co_await run_and_finish(app, handle, *repo_guards, records, "workflow_add_repo task", job);
}

rt::Task<void> recreate_body(App& app, tasks::TaskHandle handle, std::string slug, std::string repo_name) {
  auto locked = co_await lock_and_resolve(app, handle, slug, "workflow_recreate resolve");
  if (!locked) co_return;
  const workflows::LoadedWorkflow* loaded = &locked->workflow;
  // A name the manifest lacks locks nothing: the engine answers the unknown repository.
  std::vector<fs::path> repos;
  std::vector<BranchBaseRecord> records;
  const auto& entries = loaded->manifest.repos;
  if (auto it = std::ranges::find(entries, repo_name, &workflows::WorkflowRepoEntry::name); it != entries.end()) {
    repos.push_back(it->main_repo_path);
    // it points into the loaded manifest; the entry is copied into a list of one. Records stay
    // empty when the workflow did not create that entry or its base is unknown.
    records = manifest_records({*it});
  }
  auto repo_guards = co_await lock_repos(app, handle, repos);
  if (!repo_guards) co_return;
  const auto config = tralvex_release::load_tralvex_config();
  const EngineJob<WorkflowManifest> job = [&](const ProgressSink& sink) {
    return workflows::create::recreate_workflow_worktree(loaded->path, repo_name, config, sink);
  };
  co_await run_and_finish(app, handle, *repo_guards, records, "workflow_recreate task", job);
}

rt::Task<void> retry_body(App& app, tasks::TaskHandle handle, std::string slug) {
  auto locked = co_await lock_and_resolve(app, handle, slug, "workflow_retry resolve");
  if (!locked) co_return;
  const workflows::LoadedWorkflow* loaded = &locked->workflow;
  const WorkflowManifest& manifest = loaded->manifest;
  // A ready workflow takes no repository locks and starts no engine. The task still runs its
  // normal course, with a Completed event and the manifest's outcome, so a listener sees an
  // ordinary success.
  if (manifest.status == workflows::WorkflowStatus::Ready) {
    // Nothing left to build: registrations still owed are the registration retry's.
    handle.mark_running();
    workflows::workflow_event_to_value(task_sink(handle),
                                       workflows::event::Completed{workflows::tralvex_pending(manifest.tralvex)});
    tasks::finish_from_result(handle, errors::Result<nlohmann::json>(manifest_outcome(manifest)));
    co_return;
  }
  std::vector<fs::path> repos;
  // Every repository is locked, including those already built, because the engine is given the
  // whole workflow and not a list of what is left.
  for (const auto& e : manifest.repos) repos.push_back(e.main_repo_path);
  auto repo_guards = co_await lock_repos(app, handle, repos);
  if (!repo_guards) co_return;
  const std::vector<BranchBaseRecord> records = manifest_records(manifest.repos);
  const auto config = tralvex_release::load_tralvex_config();
  const EngineJob<WorkflowManifest> job = [&](const ProgressSink& sink) {
    return workflows::create::retry_workflow_setup(loaded->path, config, sink);
  };
  co_await run_and_finish(app, handle, *repo_guards, records, "workflow_retry task", job);
}

}  // namespace app::workflow_tasks
