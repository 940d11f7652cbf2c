// Named points before every write of the apply and restore sequences. Tests hang a hook on them
// to end the process, wait, or change a worktree at an exact point; without a hook a point does
// nothing.
#pragma once

#include <functional>
#include <string_view>

namespace policy_overrides {

// Calls the hook with the point's name when one is set.
void fault_point(std::string_view name);

// Test hook for every thread of the process; empty: off.
void set_fault_hook_for_tests(std::function<void(std::string_view)> hook);

}  // namespace policy_overrides
