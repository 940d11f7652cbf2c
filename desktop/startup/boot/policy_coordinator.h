// The shared object of the agent policy overrides, as the start-up registration makes it.
#pragma once

#include <memory>

#include "desktop/policy_overrides/coordinator.h"

namespace app::boot {

inline std::shared_ptr<PolicyCoordinator> make_policy_coordinator() { return std::make_shared<PolicyCoordinator>(); }

}  // namespace app::boot
