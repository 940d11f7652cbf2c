/*
 * Runs coroutine jobs on one pool and blocking calls on another, and provides a lock that jobs
 * await without holding a thread. Work is announced with enter before it is posted, which starts a
 * thread if needed, and leave is called when it ends. The lock keeps its waiters as callbacks in a
 * queue; release hands ownership to the first one that accepts. Resumed jobs are posted to their
 * own executor, not run inside the call that woke them.
 */
#include "desktop/host/runtime.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>

#include "core/logging.h"

namespace app::rt {
namespace {

unsigned worker_count(unsigned asked) {
  if (asked) return asked;
  // hardware_concurrency may answer 0 when the number is unknown; the minimum covers that case.
  return std::max(2u, std::thread::hardware_concurrency());
}

unsigned blocking_count(unsigned asked) {
  if (asked) return asked;
  // With 2 processors this gives 16, with 8 it gives 32.
  return std::max(16u, 4 * std::thread::hardware_concurrency());
}

// One wait with a deadline, settled once: by the grant or by the timer, whichever comes first. The
// timer goes in its own handler, which runs in both cases, so that none outlives the workers.
struct TimedWait {
  explicit TimedWait(const asio::any_io_executor& ex) : timer(std::in_place, ex) {}
  std::mutex mu;
  bool settled = false;
  std::optional<asio::steady_timer> timer;
  std::function<void(bool)> resume;
};

}  // namespace

// "unexpected exception: <what()>", or "unexpected exception of an unknown type" for one that is no
// std::exception.
std::string fault_text(std::exception_ptr e) {
  try {
    // A null pointer is not rethrown and ends up with the text for an unknown type.
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("unexpected exception: ") + ex.what();
  } catch (...) {
  }
  return "unexpected exception of an unknown type";
}

// The work guard keeps run() from returning while the pool is idle, so started threads stay for
// later work.
GrowingPool::GrowingPool(unsigned limit) : keep_(std::in_place, context_.get_executor()), limit_(limit) {}

GrowingPool::~GrowingPool() { join(); }

void GrowingPool::enter() {
  std::lock_guard lk(m_);
  ++under_way_;
  // With a limit of 4 and 2 threads, a third piece under way starts a third thread. Pieces that
  // come one after another share a single thread.
  if (started_ >= std::min(under_way_, limit_)) return;
  try {
    threads_.emplace_back([this] { context_.run(); });
    ++started_;
  } catch (const std::system_error&) {
    // The threads already running take the work in turn; with none, nothing would.
    if (!started_) throw;
  }
}

void GrowingPool::leave() {
  std::lock_guard lk(m_);
  --under_way_;
}

void GrowingPool::join() {
  std::unique_lock lk(m_);
  // Without the guard, run() returns as soon as no work is outstanding.
  keep_.reset();
  // Work still running may start threads while the first ones are joined.
  while (!threads_.empty()) {
    auto batch = std::move(threads_);
    threads_.clear();
    // The threads being joined may need this mutex in enter or leave, so holding it here would
    // deadlock.
    lk.unlock();
    for (auto& t : batch) t.join();
    lk.lock();
    started_ -= static_cast<unsigned>(batch.size());
  }
}

unsigned GrowingPool::threads() const {
  std::lock_guard lk(m_);
  return started_;
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_(worker_count(workers)), blocking_(blocking_count(blocking_threads)) {}

Runtime::~Runtime() { join(); }

void Runtime::spawn(Task<void> job) {
  workers_.enter();
  asio::co_spawn(workers_.get_executor(), std::move(job), [pool = &workers_](std::exception_ptr e) {
    pool->leave();
    if (e) logging::error("korvane_manager_lib", "background job ended by an unexpected fault", {{"fault", fault_text(e)}});
  });
}

void Runtime::post_blocking(std::function<void()> f) {
  blocking_.enter();
  asio::post(blocking_.get_executor(), [pool = &blocking_, f = std::move(f)] {
    // An exception that left the handler would escape run() and terminate the process; leave would
    // not be reached either.
    try {
      f();
    } catch (...) {
      logging::error("korvane_manager_lib", "blocking work ended by an unexpected fault",
                     {{"fault", fault_text(std::current_exception())}});
    }
    pool->leave();
  });
}

void Runtime::join() {
  // The workers go first: their jobs may still be awaiting blocking work, so the blocking pool has
  // to keep running until they have ended.
  workers_.join();
  blocking_.join();
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        std::unique_lock lk(m_);
        if (!locked_) {
          // Taken here on the job's behalf, before it resumes; the Guard built at the end only
          // takes over the release.
          locked_ = true;
          lk.unlock();
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
          return;
        }
        // std::function needs a copyable callable and the handler can only be moved, so it is held
        // through a shared pointer.
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        waiters_.push_back([held] {
          auto ex = asio::get_associated_executor(*held);
          asio::post(ex, std::move(*held));
          return true;
        });
      },
      asio::use_awaitable);
  co_return Guard(this);
}

Task<std::optional<AsyncMutex::Guard>> AsyncMutex::lock_until(std::chrono::steady_clock::time_point deadline) {
  const bool taken = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [this, deadline](auto handler) {
        asio::any_io_executor ex = asio::get_associated_executor(handler);
        std::unique_lock lk(m_);
        // A free lock is taken even if the deadline has already passed.
        if (!locked_) {
          locked_ = true;
          lk.unlock();
          asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(true); });
          return;
        }
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        auto wait = std::make_shared<TimedWait>(ex);
        wait->resume = [held, ex](bool got) { asio::post(ex, [held, got] { std::move(*held)(got); }); };
        // Held until the timer is armed. A release on another thread can pop this waiter as soon
        // as m_ is free; it then waits here, so its cancel cannot come before async_wait and leave
        // the timer running to the deadline.
        std::lock_guard settle(wait->mu);
        waiters_.push_back([wait] {
          std::lock_guard l(wait->mu);
          // The deadline won; answering false makes release try the next waiter.
          if (wait->settled) return false;
          wait->settled = true;
          // The timer still exists here, because its handler resets it and settles the wait under
          // the same mutex. Cancelling makes that handler run early, where it finds the wait
          // settled and only drops the timer.
          wait->timer->cancel();
          wait->resume(true);
          return true;
        });
        lk.unlock();
        wait->timer->expires_at(deadline);
        wait->timer->async_wait([wait](const std::error_code&) {
          std::lock_guard l(wait->mu);
          wait->timer.reset();
          if (wait->settled) return;
          wait->settled = true;
          wait->resume(false);
        });
      },
      asio::use_awaitable);
  if (!taken) co_return std::nullopt;
  co_return Guard(this);
}

// Cannot overtake waiting jobs: locked_ stays true while ownership passes from one to the next.
AsyncMutex::Guard AsyncMutex::try_lock() {
  std::lock_guard lk(m_);
  if (locked_) return Guard();
  locked_ = true;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lk(m_);
  return locked_;
}

void AsyncMutex::release() {
  // Ownership passes straight to the oldest waiter that still wants it: the lock stays taken.
  for (;;) {
    std::function<bool()> next;
    {
      std::lock_guard lk(m_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    // If A timed out and B is still waiting, A's entry answers false and is gone, then B's answers
    // true and B owns the lock. If all decline, the queue runs empty and the lock becomes free.
    if (next()) return;
  }
}

}  // namespace app::rt
