// The shared object of the agent policy feature: it runs reconcile passes one at a time, coalescing
// the requests made meanwhile, and keeps the status record that the window is shown.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "desktop/policy_overrides/status.h"

namespace app {

class App;

class PolicyCoordinator {
 public:
  static constexpr std::chrono::milliseconds kLockBound{10'000};

  struct Options {
    // The wait for one clone's repository locks.
    std::chrono::milliseconds lock_bound = kLockBound;
    // For tests of the callers: each request is only handed to this, no pass runs.
    std::function<void()> on_request;
  };

  PolicyCoordinator() = default;
  explicit PolicyCoordinator(Options options) : options_(std::move(options)) {}
  PolicyCoordinator(const PolicyCoordinator&) = delete;
  PolicyCoordinator& operator=(const PolicyCoordinator&) = delete;

  const Options& options() const { return options_; }

  // A pass has been asked for and has not started yet.
  std::atomic<bool> pending{false};
  // A reconcile task exists and owns the next pass.
  std::atomic<bool> running{false};

  // A copy of the current record.
  policy_overrides::PolicyOverridesStatus status() const;

  // Builds the next record from the current one and replaces it under the status mutex. A record
  // that spent a version goes on the outbox there, so records leave in version order; they are sent
  // after the mutex is released, by whichever caller finds no other sending, so that a listener may
  // call back into the status.
  void publish(App& app,
               const std::function<policy_overrides::PolicyOverridesStatus(const policy_overrides::PolicyOverridesStatus&)>& next);

 private:
  void send_queued(App& app);

  Options options_;
  mutable std::mutex status_mu_;
  policy_overrides::PolicyOverridesStatus status_;
  std::mutex outbox_mu_;
  std::deque<policy_overrides::PolicyOverridesStatus> outbox_;
  bool sending_ = false;
};

}  // namespace app
