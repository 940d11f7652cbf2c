// The workflow pull: each repository's worktree brought up to its base branch on origin by the
// chosen strategy, with the user's uncommitted changes stashed around the integration; and the task
// body that pulls every repository of a workflow one after the other.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/state/app_state.h"
#include "core/workflows/manifest.h"
#include "desktop/host/runtime.h"
#include "desktop/tasks/task_manager.h"
#include "desktop/workflows/pull_events.h"

namespace app {
class App;

inline constexpr std::string_view kPullStashMessage = "korvane-manager-pull";

// Pulls one manifest repository (blocking). Never fails: every problem is the report's result.
// Sends repo_started (once the pre-checks passed), repo_log lines and repo_completed.
PullRepoReport pull_workflow_repo(const std::filesystem::path& workflow_folder, const workflows::WorkflowRepoEntry& entry,
                                  const workflows::ProgressSink& sink, PullStrategy strategy);

// Remembers the strategy as the default of the next pull: true (write) only when it changes.
errors::Result<bool> set_last_pull_strategy(state::AppState& settings, PullStrategy strategy);

struct PullRequest {
  std::string slug;
  PullStrategy strategy = PullStrategy::FastForwardOnly;
};
rt::Task<void> run_workflow_pull_task(App& app, tasks::TaskHandle handle, PullRequest request);

}  // namespace app
