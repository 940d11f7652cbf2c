#include "desktop/host/runtime.h"

#include <algorithm>
#include <exception>
#include <thread>

#include <asio/co_spawn.hpp>

#include "core/logging.h"
#include "desktop/host/suspend.h"

namespace app::rt {
namespace {

unsigned worker_count(unsigned asked) {
  if (asked) return asked;
  return std::max(2u, std::thread::hardware_concurrency());
}

unsigned blocking_count(unsigned asked) {
  if (asked) return asked;
  return std::max(16u, 4 * std::thread::hardware_concurrency());
}

}  // namespace

std::string fault_text(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("task panicked with message \"") + ex.what() + "\"";
  } catch (...) {
  }
  return "task panicked";
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_(worker_count(workers)), blocking_(blocking_count(blocking_threads)) {}

Runtime::~Runtime() { join(); }

void Runtime::spawn(Task<void> job) {
  asio::co_spawn(workers_, std::move(job), [](std::exception_ptr e) {
    if (e) logging::error("korvane_manager_lib", "background job ended by an unexpected fault", {{"fault", fault_text(e)}});
  });
}

void Runtime::post_blocking(std::function<void()> f) {
  asio::post(blocking_, [f = std::move(f)] {
    try {
      f();
    } catch (...) {
      logging::error("korvane_manager_lib", "blocking work ended by an unexpected fault",
                     {{"fault", fault_text(std::current_exception())}});
    }
  });
}

void Runtime::join() {
  workers_.join();
  blocking_.join();
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await suspend_until_resumed([this](std::function<void()> resume) {
    std::lock_guard lk(m_);
    if (!locked_) {
      locked_ = true;
      return true;
    }
    waiters_.push_back(std::move(resume));
    return false;
  });
  co_return Guard(this);
}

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
  std::function<void()> next;
  {
    std::lock_guard lk(m_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // Ownership passes straight to the oldest waiter: the lock stays taken.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

}  // namespace app::rt
