/*
 * Runs status computations behind a permit gate and lets callers that ask for one key at once
 * share a single computation. coalesce makes the first caller for a key the leader and gives later
 * ones a OneShot to wait on; lead takes a permit, computes, and its LeaderEnd settles the table
 * entry on the way out. A caller that has to wait is suspended as a stored handler and later
 * posted to its own executor, so no lock is held while it runs.
 */
#include "desktop/worktrees/status_coordinator.h"

namespace app {

rt::Task<std::expected<AsyncSemaphore::Permit, std::string>> AsyncSemaphore::acquire() {
  // The initiation captures plain pointers only (see OneShot::receive).
  bool granted_value = false;
  bool* granted = &granted_value;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, granted](auto handler) {
        std::unique_lock lk(m_);
        if (closed_ || free_ > 0) {
          if (!closed_) {
            --free_;
            *granted = true;
          }
          lk.unlock();
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
          return;
        }
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        // granted points into the suspended coroutine's frame, so it has to be written before the
        // handler is posted; once resumed, the frame may be gone.
        waiters_.push_back([held, granted](bool ok) {
          *granted = ok;
          auto ex = asio::get_associated_executor(*held);
          asio::post(ex, std::move(*held));
        });
      },
      asio::use_awaitable);
  if (!granted_value) co_return std::unexpected(std::string("semaphore closed"));
  co_return Permit(this);
}

void AsyncSemaphore::give_back() {
  std::function<void(bool)> next;
  {
    std::lock_guard lk(m_);
    if (closed_ || waiters_.empty()) {
      // After close the count still rises, though acquire refuses regardless of it.
      ++free_;
      return;
    }
    // The permit passes straight to the oldest waiter.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // free_ stays untouched on a handover: with free_ 0 and two waiters, one return leaves 0 and one
  // waiter, so a newcomer cannot overtake the queue.
  next(true);
}

void AsyncSemaphore::close() {
  std::deque<std::function<void(bool)>> refused;
  {
    std::lock_guard lk(m_);
    closed_ = true;
    refused.swap(waiters_);
  }
  for (auto& w : refused) w(false);
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lk(m_);
  return free_;
}

namespace {

// Settles the leader's entry when the leader's job ends, also when it ends without a result.
struct LeaderEnd {
  std::function<void(const std::optional<StatusCoordinator::Result>&)> settle;
  std::optional<StatusCoordinator::Result> result;
  ~LeaderEnd() { settle(result); }
};

}  // namespace

rt::Task<StatusCoordinator::Result> StatusCoordinator::coalesce(Key key, std::function<rt::Task<Result>()> compute) {
  std::optional<OneShot<Result>> follower;
  {
    std::lock_guard lk(table_mu_);
    // Lookup and joining share one lock, so settle cannot remove the entry between them and strand
    // a follower.
    auto [it, leader] = in_flight_.try_emplace(key);
    if (!leader) {
      follower.emplace();
      it->second.push_back(*follower);
    }
  }
  if (follower) {
    auto received = co_await follower->receive();
    if (!received) co_return errors::fail(errors::Internal{.context = "coalesced worktree status", .cause = "channel closed"});
    co_return std::move(*received);
  }
  co_return co_await lead(key, compute);
}

rt::Task<StatusCoordinator::Result> StatusCoordinator::lead(Key key, std::function<rt::Task<Result>()> compute) {
  // Declared before the permit, hence destroyed after it: even when compute throws, the permit
  // goes back first and the followers' channels are then closed.
  LeaderEnd end{[this, key](const std::optional<Result>& r) { settle(key, r); }, std::nullopt};
  auto permit = co_await gate_.acquire();
  if (!permit) {
    end.result = errors::fail(errors::Internal{.context = "worktree status gate", .cause = permit.error()});
  } else {
    end.result = co_await compute();
    permit->release();
  }
  // Copied, not moved, because the destructor of end still hands this result to the followers.
  co_return *end.result;
}

void StatusCoordinator::settle(const Key& key, const std::optional<Result>& result) {
  std::vector<OneShot<Result>> waiters;
  {
    std::lock_guard lk(table_mu_);
    auto it = in_flight_.find(key);
    if (it == in_flight_.end()) return;
    // Taken out under the lock and sent to after it; a request arriving once the entry is erased
    // starts a new computation.
    waiters = std::move(it->second);
    in_flight_.erase(it);
  }
  for (const auto& w : waiters) {
    if (result) w.send(*result);
    else w.close();
  }
}

std::size_t StatusCoordinator::in_flight() const {
  std::lock_guard lk(table_mu_);
  return in_flight_.size();
}

}  // namespace app
