// For cleaning tests: a fault hook of the descriptor layer for the scope, and a clock that moves
// only when told to (the stand-in for a slow disk).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

#include "core/clean/delete.h"
#include "core/platform/tree_fs.h"

namespace test {

class ScopedFaultHook {
 public:
  explicit ScopedFaultHook(platform::tree_fs::FaultHook hook) { platform::tree_fs::set_fault_hook_for_tests(std::move(hook)); }
  ~ScopedFaultHook() { platform::tree_fs::set_fault_hook_for_tests(nullptr); }
  ScopedFaultHook(const ScopedFaultHook&) = delete;
  ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;
};

struct ManualClock {
  std::atomic<std::int64_t> ns{0};
  clean::SteadyClock::time_point now() const {
    return clean::SteadyClock::time_point(std::chrono::nanoseconds(ns.load()));
  }
  void advance(clean::Duration d) { ns += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }
};

// The clock of every deletion that brings none, for the scope (a clean run through a task).
class ScopedDeleteClock {
 public:
  explicit ScopedDeleteClock(const ManualClock& clock) {
    clean::set_clock_for_tests([&clock] { return clock.now(); });
  }
  ~ScopedDeleteClock() { clean::set_clock_for_tests(nullptr); }
  ScopedDeleteClock(const ScopedDeleteClock&) = delete;
  ScopedDeleteClock& operator=(const ScopedDeleteClock&) = delete;
};

}  // namespace test
