// The shared object that coalesces worktree and workflow status requests (worktree status).
#pragma once

#include <cstddef>
#include <memory>

namespace app {

// Requests hold one of kStatusPermits permits while they inspect; the status feature fills it in.
struct StatusCoordinator {
  static constexpr std::size_t kStatusPermits = 4;
};

}  // namespace app

namespace app::boot {

inline std::shared_ptr<StatusCoordinator> make_status_coordinator() { return std::make_shared<StatusCoordinator>(); }

}  // namespace app::boot
