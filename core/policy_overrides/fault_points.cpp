/*
 * Keeps one process-wide hook in an atomic shared pointer; each point loads its own reference, so
 * a hook replaced by another thread stays alive until the call in progress returns.
 */
#include "core/policy_overrides/fault_points.h"

#include <atomic>
#include <memory>

namespace policy_overrides {

namespace {

using Hook = std::function<void(std::string_view)>;
std::atomic<std::shared_ptr<const Hook>> g_hook;

}  // namespace

void fault_point(std::string_view name) {
  if (const std::shared_ptr<const Hook> hook = g_hook.load(std::memory_order_acquire)) (*hook)(name);
}

void set_fault_hook_for_tests(std::function<void(std::string_view)> hook) {
  g_hook.store(hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr, std::memory_order_release);
}

}  // namespace policy_overrides
