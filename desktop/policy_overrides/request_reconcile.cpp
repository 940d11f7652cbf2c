#include "desktop/policy_overrides/request_reconcile.h"

#include "desktop/host/app.h"

namespace app::policy_overrides {

void request_reconcile(App& app) {
  if (auto pass = app.reconcile_pass()) pass(app);
}

}  // namespace app::policy_overrides
