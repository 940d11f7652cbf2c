#include "desktop/host/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Runtime, StartsThreadsOnlyForTheWorkThatArrives) {
  app::rt::Runtime rt(4, 8);
  EXPECT_EQ(rt.worker_threads(), 0u);
  EXPECT_EQ(rt.blocking_threads(), 0u);

  std::promise<int> got;
  rt.spawn([](app::rt::Runtime& r, std::promise<int>& out) -> app::rt::Task<void> {
    auto a = co_await r.blocking([] { return 20; });
    auto b = co_await r.blocking([] { return 22; });
    out.set_value(*a + *b);
  }(rt, got));
  EXPECT_EQ(got.get_future().get(), 42);
  EXPECT_EQ(rt.worker_threads(), 1u);
  EXPECT_EQ(rt.blocking_threads(), 1u);
}

// Pieces of work that hold their thread until all of them run: each pool runs as many at once as
// its limit, and starts no more threads than that.
TEST(Runtime, RunsAsManyAtOnceAsTheLimit) {
  constexpr unsigned kWorkers = 3, kBlocking = 5;
  app::rt::Runtime rt(kWorkers, kBlocking);

  std::latch jobs(kWorkers);
  std::atomic<unsigned> jobs_done = 0;
  for (unsigned i = 0; i < kWorkers; ++i)
    rt.spawn([](std::latch& all, std::atomic<unsigned>& done) -> app::rt::Task<void> {
      all.arrive_and_wait();
      ++done;
      co_return;
    }(jobs, jobs_done));

  std::latch pieces(kBlocking);
  std::atomic<unsigned> running = 0, most = 0, pieces_done = 0;
  for (unsigned i = 0; i < kBlocking + 4; ++i)
    rt.post_blocking([&, first = i < kBlocking] {
      const unsigned now = ++running;
      unsigned seen = most.load();
      while (seen < now && !most.compare_exchange_weak(seen, now)) {
      }
      if (first) pieces.arrive_and_wait();
      --running;
      ++pieces_done;
    });

  rt.join();
  EXPECT_EQ(jobs_done, kWorkers);
  EXPECT_EQ(pieces_done, kBlocking + 4);
  EXPECT_EQ(most, kBlocking);
  EXPECT_EQ(rt.worker_threads() + rt.blocking_threads(), 0u);  // all joined
}

TEST(Runtime, JoinWaitsForWorkAndThreadsStartedWhileItJoins) {
  app::rt::Runtime rt(1, 4);
  std::atomic<bool> late_done = false;
  rt.post_blocking([&] {
    std::this_thread::sleep_for(50ms);  // the join is under way by now
    std::promise<void> started;
    rt.post_blocking([&] {
      started.set_value();
      std::this_thread::sleep_for(50ms);
      late_done = true;
    });
    started.get_future().wait();  // both run at once, so the late one has a thread of its own
  });
  rt.join();
  EXPECT_TRUE(late_done);
  EXPECT_EQ(rt.blocking_threads(), 0u);
}

}  // namespace
