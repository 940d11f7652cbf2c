/*
 * Gives the application one instance of each shared object that commands later look up by type,
 * chiefly locks and the task manager. It has to run before commands do: start_task, for one,
 * answers an internal error while no TaskManager is registered.
 */
#include "desktop/lib/setup.h"

#include "core/repo_destination.h"
#include "desktop/lib/app.h"
#include "desktop/lib/locks.h"
#include "desktop/lib/status_coordinator.h"
#include "desktop/tasks/app_event_sink.h"
#include "desktop/tasks/task_manager.h"

namespace app {

void setup(App& app) {
  app.manage(std::make_shared<repo_destination::DestinationReservations>());
  app.manage(std::make_shared<StateLock>());
  app.manage(std::make_shared<RepoLocks>());
  app.manage(std::make_shared<WorkflowLocks>());
  app.manage(std::make_shared<SolutionCacheLock>());
  app.manage(tasks::TaskManager::create(tasks::make_app_event_sink(app)));
  app.manage(std::make_shared<ClaudeLock>());
  app.manage(std::make_shared<StatusCoordinator>());
}

}  // namespace app
