// Asks the agent policy feature for a reconcile pass. Every source (start-up, the timer, the
// repository commands, the end of a task) comes through request_reconcile: requests made while a
// pass runs are coalesced into one further pass, and never two passes run at once.
#pragma once

#include "desktop/host/runtime.h"

namespace app {
class App;
}

namespace app::policy_overrides {

// Returns at once and never fails; callable from any thread.
void request_reconcile(App& app);

// The task a request starts when none exists: passes while requests are pending, then it ends.
rt::Task<void> run_reconcile(App& app);

}  // namespace app::policy_overrides
