// The frame every workflow task body shares: the slug's lock, the workflow loaded, the repository
// locks in one global order, the engine run on the blocking pool with the task's event sink, the
// branch-base records and the task's one end. Bodies call these in the frame's order and keep the
// guards until the task's end is published.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/errors.h"
#include "core/state/app_state.h"
#include "core/workflows/events.h"
#include "core/workflows/manifest.h"
#include "desktop/host/runtime.h"
#include "desktop/tasks/task_manager.h"

namespace app {
class App;
}

namespace app::workflow_tasks {

using Guard = rt::AsyncMutex::Guard;
using Guards = std::vector<Guard>;

// A new branch's base, written into the main repository's configuration after the engine succeeded.
struct BranchBaseRecord {
  std::filesystem::path main_repo_path;
  std::string branch;
  std::string base;
  bool operator==(const BranchBaseRecord&) const = default;
};

// The engine's progress reaching the task: every event appended as not replaceable.
workflows::ProgressSink task_sink(const tasks::TaskHandle& handle);

// Waits for the slug's workflow lock (the task stays queued). None when WorkflowLocks is not
// registered; the task is then failed.
rt::Task<std::optional<Guard>> lock_workflow(App& app, tasks::TaskHandle& handle, const std::string& slug);

// Loads the workflow on the blocking pool. On failure the task ends failed from queued (a join
// failure as internal {context}) and none is answered.
rt::Task<std::optional<workflows::LoadedWorkflow>> resolve_workflow(App& app, tasks::TaskHandle& handle,
                                                                    const std::string& slug,
                                                                    std::string_view context);

// The first two steps of every body but the creation: the slug's lock, then the workflow loaded.
struct LockedWorkflow {
  Guard guard;
  workflows::LoadedWorkflow workflow;
};
rt::Task<std::optional<LockedWorkflow>> lock_and_resolve(App& app, tasks::TaskHandle& handle, const std::string& slug,
                                                         std::string_view context);

// The order in which several repositories are locked: each path canonical (as given when that
// fails), sorted component by component, equal neighbours dropped.
std::vector<std::filesystem::path> lock_order(const std::vector<std::filesystem::path>& repos);

// Waits for the locks of the repositories one by one in lock_order, holding those taken. None when
// RepoLocks is not registered; the task is then failed.
rt::Task<std::optional<Guards>> lock_repos(App& app, tasks::TaskHandle& handle,
                                           const std::vector<std::filesystem::path>& repos);

// The engine's work of a body, given the task's event sink.
template <class T>
using EngineJob = std::function<errors::Result<T>(const workflows::ProgressSink& sink)>;

// Runs the job on the blocking pool and waits for it.
rt::Task<rt::Joined<errors::Result<workflows::WorkflowManifest>>> run_engine(
    App& app, const tasks::TaskHandle& handle, const EngineJob<workflows::WorkflowManifest>& job);

// Writes the records one after the other on the blocking pool; failures are only logged.
rt::Task<void> record_branch_bases(App& app, const std::vector<BranchBaseRecord>& records);

// The task's end from the engine's manifest: completed with its JSON (none when it cannot be
// written), cancelled on user_aborted, failed otherwise; a join failure is internal {context}.
void finish_with_manifest(tasks::TaskHandle& handle, const rt::Joined<errors::Result<workflows::WorkflowManifest>>& result,
                          std::string_view context);

// The manifest's JSON as an outcome; JSON null when a path in it is not UTF-8.
nlohmann::json manifest_outcome(const workflows::WorkflowManifest& manifest);

// The settings after-work of a body: state.yaml changed by `edit` (written only when it answers
// true) under StateLock on the blocking pool. Never fails: each failure is only logged, as
// "<label>: <error>", "<label> failed: <error>" or "<label> join failed: <error>".
using SettingsEdit = std::function<errors::Result<bool>(state::AppState&)>;
rt::Task<void> update_settings_logged(App& app, std::string_view label, const SettingsEdit& edit);

// Fails the task with `error` (a body that stops before its engine runs).
void fail_task(tasks::TaskHandle& handle, errors::CoreError error);

// The steps after the repository locks for bodies whose engine answers the manifest: the job, the
// records on success, the repository locks let go, the task's end.
rt::Task<void> run_and_finish(App& app, tasks::TaskHandle& handle, Guards& repo_guards,
                              const std::vector<BranchBaseRecord>& records, std::string_view task_context,
                              const EngineJob<workflows::WorkflowManifest>& job);

}  // namespace app::workflow_tasks
