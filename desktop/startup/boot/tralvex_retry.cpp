/*
 * Connects the registration retry loop to the host: passes get the shared workflow locks, and
 * waits go through the start-up threads.
 */
#include "desktop/startup/boot/tralvex_retry.h"

#include "desktop/host/app.h"
#include "desktop/host/locks.h"
#include "desktop/host/logging.h"
#include "desktop/host/task_start.h"
#include "desktop/startup/startup.h"
#include "desktop/workflows/registration_retry.h"

namespace app::boot {

void retry_tralvex_registrations(App& app, StartupThreads& threads) {
  auto locks = app.state<WorkflowLocks>();
  // The locks must be registered before this thread starts; otherwise it ends after one warning
  // and no pass is made.
  if (!locks) {
    logging::warn(kLogTarget, "Tralvex registration retry not started: " +
                                  errors::fmt_core_error(not_registered("WorkflowLocks")));
    return;
  }
  workflows::run_registration_retry_loop([&locks] { return app::retry_tralvex_registrations(*locks); },
                                         [&threads](std::chrono::seconds interval) { return threads.pause(interval); });
}

}  // namespace app::boot
