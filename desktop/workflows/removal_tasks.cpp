/*
 * Takes down one repository of a workflow or the whole of it, in coroutines that report through
 * the task handle instead of a return value. Both bodies lock the slug and load the manifest
 * first, then lock the repositories, then run the engine on the blocking pool. Removing one
 * repository first asks the workflow type whether it is required, and leaves the closing steps to
 * run_and_finish. Removing the whole workflow closes by itself, because session files and settings
 * entries are dropped between the engine's success and the task's end.
 */
#include "desktop/workflows/removal_tasks.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/paths/lexical.h"
#include "core/sessions/provider.h"
#include "core/state/storage.h"
#include "core/text/unicode.h"
#include "core/tralvex/release.h"
#include "core/workflows/remove_workflow.h"
#include "core/workflows/repo_change.h"
#include "core/workflows/types.h"
#include "desktop/host/app.h"
#include "desktop/host/locks.h"
#include "desktop/host/logging.h"
#include "desktop/host/task_start.h"
#include "desktop/tasks/finish.h"
#include "desktop/workflows/task_frame.h"
#include "desktop/workspace/work_root.h"

namespace app::workflow_tasks {

namespace fs = std::filesystem;
using workflows::ProgressSink;
using workflows::WorkflowManifest;

namespace {

constexpr std::string_view kClaude = "claude";

// Whether the type of the workflow requires the repository; false whenever the types cannot tell.
bool required_by_type(const workflows::WorkflowTypesOutcome& types, const WorkflowManifest& manifest,
                      const std::string& repo_name) {
  // The name is lowered before the lookup, so "Api" and "API" are both looked up as "api". The
  // manifest lookup in remove_repo_body is exact, so a name can count as required here and still
  // match no entry there.
  return workflows::required_repo_names(types, manifest.type_id).contains(text::to_lower(repo_name));
}

// A failed deletion is logged and the loop goes on, so one stubborn session file neither saves the
// others nor changes how the task ends.
void delete_session_files(const std::vector<fs::path>& files) {
  auto provider = sessions::provider_for_tool(kClaude);
  for (const fs::path& file : files) {
    if (auto deleted = provider->delete_session(file); !deleted)
      logging::warn(kLogTarget, "remove_workflow: could not delete session " + file.string() + ": " +
                                    errors::fmt_core_error(deleted.error()));
  }
}

// Drops the workflow's entries from the settings; nothing is written when it had none.
rt::Task<void> persist_removed(App& app, const std::string& slug) {
  const SettingsEdit edit = [&](state::AppState& st) -> errors::Result<bool> {
    const bool had_appearance = st.workflows.appearance.erase(slug);
    // Both erasures run before the answer is built; written directly around the ||, a hit in the
    // appearance would skip the order. std::erase drops every copy: {a, wf, b, wf} without wf
    // leaves {a, b}.
    const bool had_order = std::erase(st.workflows.order, slug) > 0;
    return had_appearance || had_order;
  };
  co_await update_settings_logged(app, "persist workflow removed", edit);
}

}  // namespace

std::vector<fs::path> workflow_session_files(const fs::path& workflow_folder) {
  auto provider = sessions::provider_for_tool(kClaude);
  auto listed = provider->list_for_folder(workflow_folder, session_remaps());
  if (!listed) {
    logging::warn(kLogTarget, "remove_workflow: could not list the sessions: " + errors::fmt_core_error(listed.error()));
    return {};
  }
  std::vector<fs::path> out;
  for (const sessions::SessionSummary& s : *listed) {
    // Dot components are refused before the containment test, which goes by the path's components:
    // "<folder>/../r0" begins with the folder's own components but names a sibling of it. Its
    // session must not be deleted along with the workflow.
    const auto parts = paths::loose_components(s.cwd, true);
    if (std::ranges::any_of(parts, [](std::string_view c) { return c == "." || c == ".."; })) continue;
    if (!paths::loose_is_within(fs::path(s.cwd), workflow_folder)) continue;
    out.emplace_back(s.path);
  }
  return out;
}

rt::Task<void> remove_repo_body(App& app, tasks::TaskHandle handle, RemoveRepoRequest request) {
  const std::string& slug = request.slug;
  auto locked = co_await lock_and_resolve(app, handle, slug, "workflow_remove_repo resolve");
  if (!locked) co_return;
  const workflows::LoadedWorkflow* loaded = &locked->workflow;

  // Without a configuration there is no type to ask, so the check is skipped and the removal goes
  // on.
  if (const auto checked = tralvex_release::load_tralvex_config()) {
    const fs::path& config_dir = checked->config_dir;
    auto types = co_await app.runtime().blocking([&config_dir] { return workflows::read_workflow_types(config_dir); });
    if (!types) {
      // The check could not run: nothing is removed that the type might require.
      fail_task(handle, errors::Internal{.context = "workflow_remove_repo required check", .cause = types.error().text});
      co_return;
    }
    if (required_by_type(*types, loaded->manifest, request.repo_name)) {
      fail_task(handle, errors::WorkflowRepoRequired{.repo = request.repo_name, .slug = slug});
      co_return;
    }
  }

  std::vector<fs::path> repos;
  const auto& entries = loaded->manifest.repos;
  // The match is by exact name. An unknown name leaves the list empty; lock_repos then answers an
  // empty set of guards, which still counts as success, and the engine is the one that reports the
  // missing entry.
  if (auto it = std::ranges::find(entries, request.repo_name, &workflows::WorkflowRepoEntry::name); it != entries.end())
    repos.push_back(it->main_repo_path);
  auto repo_guards = co_await lock_repos(app, handle, repos);
  if (!repo_guards) co_return;
  const auto config = tralvex_release::load_tralvex_config();
  // The job captures this coroutine's locals by reference. That holds because run_and_finish is
  // awaited below, so the frame outlives the job on the pool.
  const EngineJob<WorkflowManifest> job = [&](const ProgressSink& sink) {
    return workflows::remove::remove_repo_from_workflow(loaded->path, loaded->manifest, request.repo_name,
                                                        request.delete_branch, request.force, config, request.journal,
                                                        sink);
  };
  // A removal has no new branch whose base needs recording, so record_branch_bases returns at
  // once.
  const std::vector<BranchBaseRecord> no_records;
  co_await run_and_finish(app, handle, *repo_guards, no_records, "workflow_remove_repo task", job);
}

rt::Task<void> remove_workflow_body(App& app, tasks::TaskHandle handle, RemoveWorkflowRequest request) {
  const std::string& slug = request.slug;
  auto locked = co_await lock_and_resolve(app, handle, slug, "workflow_remove resolve");
  if (!locked) co_return;
  const workflows::LoadedWorkflow* loaded = &locked->workflow;
  std::vector<fs::path> repos;
  // Every repository of the manifest is locked, even when the branches are to stay; lock_repos
  // sorts the paths and drops repeats.
  for (const auto& e : loaded->manifest.repos) repos.push_back(e.main_repo_path);
  auto repo_guards = co_await lock_repos(app, handle, repos);
  if (!repo_guards) co_return;
  // A failure before this point takes the task from queued straight to failed; from here on it
  // fails from running.
  handle.mark_running();

  // Listed before anything goes, deleted only once the folder is gone.
  std::vector<fs::path> sessions;
  if (request.delete_sessions) {
    const fs::path& folder = loaded->path;
    auto listed = co_await app.runtime().blocking([&folder] { return workflow_session_files(folder); });
    // Only a failed join stops the removal here, with nothing removed yet. A listing error has
    // already become an empty list, so the workflow goes and its sessions stay.
    if (!listed) {
      fail_task(handle, errors::Internal{.context = "workflow_remove sessions", .cause = listed.error().text});
      co_return;
    }
    sessions = std::move(*listed);
  }

  const workflows::remove::WorkflowRemoval removal{.workflow_folder = loaded->path,
                                                   .journal = request.journal,
                                                   .tralvex = tralvex_release::load_tralvex_config(),
                                                   .force = request.force,
                                                   .delete_branches = request.delete_branches};
  const ProgressSink sink = task_sink(handle);
  auto result = co_await app.runtime().blocking(
      [&removal, &loaded, &sink] { return workflows::remove::remove_workflow(removal, loaded->manifest, sink); });
  // The repositories are free again before the sessions and settings are handled, since neither
  // step touches them. The slug's lock stays in `locked` until the coroutine ends.
  repo_guards->clear();

  // Two layers are tested: the outer one says whether the pool job was joined, the inner one
  // whether the engine succeeded. If either failed, sessions and settings entries stay as they
  // were.
  if (result && *result) {
    if (!sessions.empty()) {
      auto deleted = co_await app.runtime().blocking([&sessions] { delete_session_files(sessions); });
      if (!deleted) logging::warn(kLogTarget, "remove_workflow: join of the session deletion failed: " + deleted.error().text);
    }
    co_await persist_removed(app, slug);
  }
  // The end is published last, so whoever sees the task completed finds the session and settings
  // work already tried. Failures in that work were only logged and do not alter `result`.
  tasks::finish_from_result(handle, result, "workflow_remove task");
}

}  // namespace app::workflow_tasks
