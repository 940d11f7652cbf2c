// The shared object of the agent policy overrides that runs one reconcile pass at a time.
#pragma once

#include <memory>

namespace app {

// Idle until the policy feature installs its pass (App::set_reconcile_pass).
struct PolicyCoordinator {};

}  // namespace app

namespace app::boot {

inline std::shared_ptr<PolicyCoordinator> make_policy_coordinator() { return std::make_shared<PolicyCoordinator>(); }

}  // namespace app::boot
