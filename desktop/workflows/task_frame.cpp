/*
 * Supplies the steps that workflow task bodies are put together from: locking, loading, running
 * the engine, follow-up writes and ending the task. The steps that return an optional end the task
 * themselves before answering none, so a caller only has to return and must not finish the handle
 * again. Pool work comes back in two layers, a join that may fail around a result that may fail,
 * and the two are reported differently. Settings and branch-base writes come after the engine's
 * work, so their failures are logged and leave the task's end alone.
 */
#include "desktop/workflows/task_frame.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/state/storage.h"
#include "desktop/host/app.h"
#include "desktop/host/locks.h"
#include "desktop/host/logging.h"
#include "desktop/host/task_start.h"
#include "desktop/tasks/finish.h"
#include "desktop/workspace/work_root.h"
#include "desktop/worktrees/branch_base.h"

namespace app::workflow_tasks {

namespace fs = std::filesystem;
using workflows::WorkflowManifest;

workflows::ProgressSink task_sink(const tasks::TaskHandle& handle) {
  // The sink keeps a pointer to the caller's handle, not a copy, so the handle has to outlive
  // every call of the sink. The bodies ensure this by awaiting the engine before their frame ends.
  const tasks::TaskHandle* h = &handle;
  return [h](nlohmann::ordered_json payload) { h->push_event(std::move(payload), false); };
}

void fail_task(tasks::TaskHandle& handle, errors::CoreError error) {
  handle.finish(tasks::TaskStatus::Failed, nullptr, std::move(error));
}

rt::Task<std::optional<Guard>> lock_workflow(App& app, tasks::TaskHandle& handle, const std::string& slug) {
  auto locks = app.state<WorkflowLocks>();
  if (!locks) {
    fail_task(handle, not_registered("WorkflowLocks"));
    co_return std::nullopt;
  }
  auto lock = locks->lock_for(slug);
  // The wait suspends the coroutine while another task holds the slug. The guard is handed to the
  // caller, and the slug stays locked for as long as the caller keeps it.
  Guard guard = co_await lock->lock();
  co_return std::optional<Guard>(std::move(guard));
}

rt::Task<std::optional<workflows::LoadedWorkflow>> resolve_workflow(App& app, tasks::TaskHandle& handle,
                                                                    const std::string& slug,
                                                                    std::string_view context) {
  auto joined = co_await app.runtime().blocking([&slug] { return workflows::load_workflow(workflows_root(), slug); });
  // The outer layer fails when the pool job could not be joined, and only that case needs
  // `context`. An error from the load itself is passed on unchanged.
  if (!joined) {
    fail_task(handle, errors::Internal{.context = std::string(context), .cause = joined.error().text});
    co_return std::nullopt;
  }
  if (!*joined) {
    fail_task(handle, std::move(joined->error()));
    co_return std::nullopt;
  }
  co_return std::optional<workflows::LoadedWorkflow>(std::move(**joined));
}

rt::Task<std::optional<LockedWorkflow>> lock_and_resolve(App& app, tasks::TaskHandle& handle, const std::string& slug,
                                                         std::string_view context) {
  // The lock comes before the load, so the manifest cannot be one that another holder of the
  // slug's lock is still changing. If the load fails, the guard goes with this frame and the slug
  // is free again.
  auto guard = co_await lock_workflow(app, handle, slug);
  if (!guard) co_return std::nullopt;
  auto loaded = co_await resolve_workflow(app, handle, slug, context);
  if (!loaded) co_return std::nullopt;
  co_return std::optional<LockedWorkflow>(LockedWorkflow{std::move(*guard), std::move(*loaded)});
}

std::vector<fs::path> lock_order(const std::vector<fs::path>& repos) {
  std::vector<fs::path> keys;
  keys.reserve(repos.size());
  for (const fs::path& repo : repos) {
    std::error_code ec;
    fs::path key = fs::canonical(repo, ec);
    // A path that cannot be resolved, such as a clone that was moved away, keeps its given form.
    // It still gets a lock, so a missing repository does not stop a forced removal here.
    keys.push_back(ec ? repo : std::move(key));
  }
  // One order for all tasks prevents deadlock: with A and B asked for as (A, B) by one task and
  // (B, A) by another, both lock A first. Sorting also brings equal keys together, which unique
  // needs. Given /b, /a/../b and /a, all existing and without links, the keys are /b, /b, /a, then
  // /a, /b, /b, and finally /a, /b.
  std::ranges::stable_sort(keys, [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  const auto [first, last] = std::ranges::unique(keys, [](const fs::path& a, const fs::path& b) { return a == b; });
  keys.erase(first, last);
  return keys;
}

rt::Task<std::optional<Guards>> lock_repos(App& app, tasks::TaskHandle& handle, const std::vector<fs::path>& repos) {
  auto locks = app.state<RepoLocks>();
  if (!locks) {
    fail_task(handle, not_registered("RepoLocks"));
    co_return std::nullopt;
  }
  // The mutexes are gathered before the first wait, and the shared pointers keep them alive while
  // the coroutine is suspended.
  std::vector<std::shared_ptr<rt::AsyncMutex>> mutexes;
  for (const fs::path& key : lock_order(repos)) mutexes.push_back(locks->lock_for(key));
  Guards guards;
  guards.reserve(mutexes.size());
  for (const auto& m : mutexes) {
    Guard g = co_await m->lock();
    guards.push_back(std::move(g));
  }
  co_return std::optional<Guards>(std::move(guards));
}

rt::Task<rt::Joined<errors::Result<WorkflowManifest>>> run_engine(App& app, const tasks::TaskHandle& handle,
                                                                  const EngineJob<WorkflowManifest>& job) {
  // The job and the sink reach the pool by reference. Both last long enough because this coroutine
  // stays suspended until the job has returned.
  const workflows::ProgressSink sink = task_sink(handle);
  co_return co_await app.runtime().blocking([&job, &sink] { return job(sink); });
}

rt::Task<void> update_settings_logged(App& app, std::string_view label, const SettingsEdit& edit) {
  const std::string name(label);
  auto path = state::state_path();
  if (!path) {
    logging::warn(kLogTarget, name + ": " + errors::fmt_core_error(path.error()));
    co_return;
  }
  auto lock = app.state<StateLock>();
  if (!lock) {
    logging::warn(kLogTarget, name + ": " + errors::fmt_core_error(not_registered("StateLock")));
    co_return;
  }
  // The guard is held across the whole update on the pool, so two tasks that edit the settings
  // take turns and neither works on a state the other is about to replace.
  auto guard = co_await lock->mutex.lock();
  const fs::path& file = *path;
  auto joined = co_await app.runtime().blocking([&file, &edit] { return state::update_state_file(file, edit); });
  if (!joined) logging::warn(kLogTarget, name + " join failed: " + joined.error().text);
  else if (!*joined) logging::warn(kLogTarget, name + " failed: " + errors::fmt_core_error(joined->error()));
}

rt::Task<void> record_branch_bases(App& app, const std::vector<BranchBaseRecord>& records) {
  // Nothing to record is the normal case for removals, and it saves a trip to the pool.
  if (records.empty()) co_return;
  auto joined = co_await app.runtime().blocking([&records] {
    for (const BranchBaseRecord& r : records) record_branch_base_logged(r.main_repo_path, r.branch, r.base);
  });
  if (!joined) logging::warn(kLogTarget, "recording branch bases failed (join): " + joined.error().text);
}

nlohmann::json manifest_outcome(const WorkflowManifest& manifest) {
  auto value = manifest.to_value();
  return value ? std::move(*value) : nlohmann::json();
}

void finish_with_manifest(tasks::TaskHandle& handle, const rt::Joined<errors::Result<WorkflowManifest>>& result,
                          std::string_view context) {
  // The join error is moved into a result of the JSON type, so finish_from_result can report it
  // together with the context. The engine's own error and the manifest carry no context.
  if (!result) return tasks::finish_from_result(handle, rt::Joined<errors::Result<nlohmann::json>>(
                                                            std::unexpected(result.error())),
                                                context);
  if (!*result) return tasks::finish_from_result(handle, errors::Result<nlohmann::json>(errors::fail(result->error())));
  tasks::finish_from_result(handle, errors::Result<nlohmann::json>(manifest_outcome(**result)));
}

rt::Task<void> run_and_finish(App& app, tasks::TaskHandle& handle, Guards& repo_guards,
                              const std::vector<BranchBaseRecord>& records, std::string_view task_context,
                              const EngineJob<WorkflowManifest>& job) {
  // The order matters: the branch bases are written while the repositories are still locked, since
  // they change the main repository's configuration. The locks are then released before the end is
  // published, so a task started in answer to that end does not wait for them. The slug's guard
  // remains with the caller.
  handle.mark_running();
  auto result = co_await run_engine(app, handle, job);
  if (result && *result) co_await record_branch_bases(app, records);
  repo_guards.clear();
  finish_with_manifest(handle, result, task_context);
}

}  // namespace app::workflow_tasks
