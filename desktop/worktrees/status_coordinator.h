// Bounds the status computations of worktrees and workflow repositories (one gate of 4 permits for
// both) and lets overlapping requests for the same worktree share one computation.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/listing/worktree_status.h"
#include "desktop/host/runtime.h"

namespace app {

// A counting semaphore for jobs: waiters are served in arrival order and hold no thread.
class AsyncSemaphore {
 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(AsyncSemaphore* s) : s_(s) {}
    Permit(Permit&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        s_ = std::exchange(o.s_, nullptr);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (s_) std::exchange(s_, nullptr)->give_back();
    }

   private:
    AsyncSemaphore* s_ = nullptr;
  };

  explicit AsyncSemaphore(std::size_t permits) : free_(permits) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // A permit, or the refusal's text once the semaphore is closed.
  rt::Task<std::expected<Permit, std::string>> acquire();
  // Refuses every waiting and later acquire.
  void close();
  std::size_t available() const;

 private:
  void give_back();

  mutable std::mutex m_;
  std::size_t free_;
  bool closed_ = false;
  std::deque<std::function<void(bool granted)>> waiters_;
};

// One value handed from one job to another; the receiver sees none when the sender went away
// without sending.
template <class T>
class OneShot {
 public:
  OneShot() : s_(std::make_shared<State>()) {}
  void send(T value) const { settle(std::move(value)); }
  void close() const { settle(std::nullopt); }
  rt::Task<std::optional<T>> receive() const;

 private:
  struct State {
    std::mutex m;
    bool done = false;
    std::optional<T> value;
    std::function<void()> resume;
  };
  void settle(std::optional<T> value) const;
  std::shared_ptr<State> s_;
};

class StatusCoordinator {
 public:
  static constexpr std::size_t kPermits = 4;
  using Result = errors::Result<listing::WorktreeStatus>;
  // (canonical repository path, canonical worktree path)
  using Key = std::pair<std::filesystem::path, std::filesystem::path>;

  StatusCoordinator() : gate_(kPermits) {}

  // Shared by the worktree status and the workflow repository status.
  AsyncSemaphore& gate() { return gate_; }

  // The answer for `key`: computed by `compute` (called with a permit of the gate held) when no
  // computation for the key is running, else the running one's result. The key's entry lives
  // exactly as long as its computation: nothing is kept once it has ended.
  rt::Task<Result> coalesce(Key key, std::function<rt::Task<Result>()> compute);

  // Keys whose computation is running.
  std::size_t in_flight() const;

 private:
  rt::Task<Result> lead(Key key, std::function<rt::Task<Result>()> compute);
  // Removes the key's entry and hands every waiter its own copy of the result (none: the channel
  // is closed).
  void settle(const Key& key, const std::optional<Result>& result);

  AsyncSemaphore gate_;
  mutable std::mutex table_mu_;
  std::map<Key, std::vector<OneShot<Result>>> in_flight_;  // a running computation's waiters
};

template <class T>
void OneShot<T>::settle(std::optional<T> value) const {
  std::function<void()> resume;
  {
    std::lock_guard lk(s_->m);
    if (s_->done) return;
    s_->done = true;
    s_->value = std::move(value);
    resume = std::move(s_->resume);
  }
  if (resume) resume();
}

template <class T>
rt::Task<std::optional<T>> OneShot<T>::receive() const {
  auto keep = s_;  // the frame keeps the state alive; g++ 12 mishandles owning captures here
  State* s = keep.get();
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [s](auto handler) {
        std::unique_lock lk(s->m);
        if (s->done) {
          lk.unlock();
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
          return;
        }
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        s->resume = [held] {
          auto ex = asio::get_associated_executor(*held);
          asio::post(ex, std::move(*held));
        };
      },
      asio::use_awaitable);
  std::lock_guard lk(s->m);
  co_return std::move(s->value);
}

}  // namespace app
