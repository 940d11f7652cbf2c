#include "desktop/policy_overrides/request_reconcile.h"

#include "core/logging.h"
#include "desktop/host/app.h"
#include "desktop/policy_overrides/coordinator.h"
#include "desktop/policy_overrides/reconcile.h"
#include "desktop/policy_overrides/status.h"

namespace app::policy_overrides {

void request_reconcile(App& app) {
  auto coordinator = app.state<PolicyCoordinator>();
  if (!coordinator) return;
  if (const auto& hook = coordinator->options().on_request) {
    hook();
    return;
  }
  coordinator->pending.store(true);
  // The task that owns running sees pending before it stops.
  if (coordinator->running.exchange(true)) return;
  publish_checking(app);
  app.runtime().spawn(run_reconcile(app));
}

rt::Task<void> run_reconcile(App& app) {
  auto coordinator = app.state<PolicyCoordinator>();
  for (;;) {
    while (coordinator->pending.exchange(false)) {
      try {
        co_await run_pass(app, *coordinator);
      } catch (...) {
        // The loop goes on: a pass that ended this way must not leave running set for good.
        logging::error("korvane_manager_lib::policy_overrides", "reconcile pass ended by an unexpected fault",
                       {{"fault", rt::fault_text(std::current_exception())}});
      }
    }
    coordinator->running.store(false);
    if (!coordinator->pending.load()) break;
    // A request came after the last swap: run it unless a task of its own has claimed it.
    if (coordinator->running.exchange(true)) break;
  }
  publish_checking(app);
}

}  // namespace app::policy_overrides
