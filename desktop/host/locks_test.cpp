#include "desktop/host/locks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Guards = std::optional<std::vector<app::rt::AsyncMutex::Guard>>;

// Runs the acquisition on a runtime of its own and hands the guards over to the test.
Guards acquire(app::rt::Runtime& rt, app::RepoLocks& locks, const std::vector<fs::path>& repos,
               std::chrono::milliseconds bound) {
  std::promise<Guards> got;
  rt.spawn([](app::RepoLocks& l, const std::vector<fs::path>& r, std::chrono::milliseconds b,
              std::promise<Guards>& out) -> app::rt::Task<void> {
    out.set_value(co_await l.lock_all_within(r, b));
  }(locks, repos, bound, got));
  return got.get_future().get();
}

TEST(RepoLocks, AllWithinOneBound) {
  test::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  app::rt::Runtime rt(2, 2);
  app::RepoLocks locks;
  const std::vector<fs::path> both = {dir / "a", dir / "b"};

  Guards held = acquire(rt, locks, both, 1s);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->size(), 2u);
  EXPECT_TRUE(locks.lock_for(dir / "b")->is_locked());
  held.reset();
  EXPECT_FALSE(locks.lock_for(dir / "a")->is_locked());

  // The second lock stays busy: nothing is held after the bound, the first lock included.
  auto busy = locks.lock_for(dir / "b")->try_lock();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(acquire(rt, locks, both, 150ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_FALSE(locks.lock_for(dir / "a")->is_locked());

  // The waiter that gave up is passed over: the next release hands the lock to the one behind it.
  std::promise<void> queued_done;
  rt.spawn([](app::rt::AsyncMutex* m, std::promise<void>& done) -> app::rt::Task<void> {
    auto g = co_await m->lock();
    done.set_value();
  }(locks.lock_for(dir / "b").get(), queued_done));
  std::this_thread::sleep_for(50ms);  // queued behind the waiter that gave up
  busy.unlock();
  EXPECT_EQ(queued_done.get_future().wait_for(10s), std::future_status::ready);
  rt.join();
  EXPECT_FALSE(locks.lock_for(dir / "b")->is_locked());
}

}  // namespace
