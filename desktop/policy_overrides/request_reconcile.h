// Asks the agent policy feature for one reconcile pass. Returns at once and reports nothing; the
// feature installs its pass with App::set_reconcile_pass.
#pragma once

namespace app {
class App;
}

namespace app::policy_overrides {

void request_reconcile(App& app);

}  // namespace app::policy_overrides
