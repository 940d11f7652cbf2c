/*
 * Frees the disk space of one workflow under its lock and the locks of all its repositories. The
 * manifest is resolved first, because it names the repositories to lock; the deletion then runs on
 * the blocking pool while the coroutine waits, and its result ends the task.
 */
#include "desktop/workflows/clean_task.h"

#include <nlohmann/json.hpp>

#include "core/workflows/clean.h"
#include "desktop/host/app.h"
#include "desktop/tasks/finish.h"
#include "desktop/workflows/task_frame.h"

namespace app {

namespace fs = std::filesystem;

rt::Task<void> run_workflow_clean_task(App& app, tasks::TaskHandle handle, CleanRequest request) {
  namespace wt = workflow_tasks;
  auto locked = co_await wt::lock_and_resolve(app, handle, request.slug, "workflow_clean resolve");
  if (!locked) co_return;
  const workflows::LoadedWorkflow* loaded = &locked->workflow;
  std::vector<fs::path> repos;
  for (const auto& e : loaded->manifest.repos) repos.push_back(e.main_repo_path);
  auto repo_guards = co_await wt::lock_repos(app, handle, repos);
  if (!repo_guards) co_return;
  // Asked to stop while it waited: nothing was touched and nothing is told.
  if (handle.cancel_requested()) {
    // Finishing before mark_running leaves the task without a start time.
    handle.finish(tasks::TaskStatus::Cancelled, nullptr, std::nullopt);
    co_return;
  }
  handle.mark_running();
  const workflows::ProgressSink sink = wt::task_sink(handle);
  const tasks::TaskHandle* h = &handle;
  const bool force = request.force;
  // Pointers and the sink reference are enough, because this coroutine keeps their targets alive
  // while it awaits.
  auto joined = co_await app.runtime().blocking([loaded, &sink, h, force]() -> errors::Result<nlohmann::json> {
    // A null flag reads as "not cancelled".
    const auto cancel = h->cancel_flag();
    auto freed = workflows::clean::clean_workflow_space(loaded->path, loaded->manifest, sink,
                                                        [cancel] { return cancel && cancel->load(); }, force);
    if (!freed) return errors::fail(std::move(freed.error()));
    return nlohmann::json(*freed);
  });
  // The end is published while the locks are still held, as the frame does.
  tasks::finish_from_result(handle, joined, "workflow_clean task");
}

}  // namespace app
