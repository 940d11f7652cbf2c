// The asynchronous runtime of the host: a pool of workers that runs command jobs and task bodies as
// coroutines, and a blocking pool for their file, git and repository work. Jobs that wait for a
// lock hold no thread while they wait. Each pool starts its threads as work arrives, one for each
// piece of work at once up to its limit, and keeps them until it is joined.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace app::rt {

template <class T = void>
using Task = asio::awaitable<T>;

// Why blocking work could not be joined: an unexpected fault ended it.
struct JoinError {
  std::string text;
};
template <class T>
using Joined = std::expected<T, JoinError>;

// The text of an unexpected fault for a join failure.
std::string fault_text(std::exception_ptr e);

// Threads that run one context, started on demand: while more pieces of work are under way than
// threads run, up to the limit, another one starts. A piece is counted from `enter` to `leave`.
class GrowingPool {
 public:
  explicit GrowingPool(unsigned limit);
  ~GrowingPool();
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;

  using Executor = asio::io_context::executor_type;
  Executor get_executor() { return context_.get_executor(); }

  void enter();
  void leave();
  // Lets the threads end once no work is left and waits for them, those started meanwhile too.
  void join();

  unsigned threads() const;

 private:
  asio::io_context context_;
  std::optional<asio::executor_work_guard<Executor>> keep_;
  const unsigned limit_;
  mutable std::mutex m_;
  unsigned under_way_ = 0;
  unsigned started_ = 0;  // threads not yet joined
  std::vector<std::thread> threads_;
};

class Runtime {
 public:
  // 0 chooses from the number of processors.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  using Executor = GrowingPool::Executor;
  Executor executor() { return workers_.get_executor(); }

  // Starts a job on the workers and lets go of it. An escaping exception is logged.
  void spawn(Task<void> job);

  // Runs f on the blocking pool and resumes the awaiting job on the workers with its result, or
  // with a JoinError when f threw.
  template <class F>
  Task<Joined<std::invoke_result_t<F>>> blocking(F f);

  // Runs f on the blocking pool without waiting for it.
  void post_blocking(std::function<void()> f);

  // Waits until every job and every piece of blocking work has ended.
  void join();

  // The threads each pool has started and not yet joined.
  unsigned worker_threads() const { return workers_.threads(); }
  unsigned blocking_threads() const { return blocking_.threads(); }

 private:
  GrowingPool workers_;
  GrowingPool blocking_;
};

// A lock for jobs: admits one holder at a time, serves waiters in arrival order, and lets a waiting
// job give its thread back to the runtime.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->release();
    }
    bool owns() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Task<Guard> lock();
  // Waits for the lock until the deadline; none when it passed first (the wait then holds nothing
  // and leaves no trace in the queue's order).
  Task<std::optional<Guard>> lock_until(std::chrono::steady_clock::time_point deadline);
  // Takes the lock when it is free; an empty guard otherwise.
  Guard try_lock();
  bool is_locked() const;

 private:
  void release();

  mutable std::mutex m_;
  bool locked_ = false;
  // Each waiter answers whether it took the lock; one whose deadline passed declines it.
  std::deque<std::function<bool()>> waiters_;
};

// Not a coroutine: f travels inside the initiation's arguments, never as a coroutine parameter
// (g++ 12 destroys moved-from coroutine parameters of class type twice).
template <class F>
Task<Joined<std::invoke_result_t<F>>> Runtime::blocking(F f) {
  using R = std::invoke_result_t<F>;
  using Out = Joined<R>;
  return asio::async_initiate<decltype(asio::use_awaitable), void(Out)>(
      [pool = &blocking_](auto handler, F work) {
        pool->enter();
        asio::post(pool->get_executor(), [pool, work = std::move(work), handler = std::move(handler)]() mutable {
          Out result = [&]() -> Out {
            try {
              if constexpr (std::is_void_v<R>) {
                work();
                return {};
              } else {
                return Out(work());
              }
            } catch (...) {
              return std::unexpected(JoinError{fault_text(std::current_exception())});
            }
          }();
          pool->leave();
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(f));
}

}  // namespace app::rt
