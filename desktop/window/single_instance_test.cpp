/*
 * Plays several starts inside one process, which works because flock treats each open of the lock
 * file as a separate holder. The callback runs on the guard's thread, so the first test collects
 * handovers under a mutex and waits for them with a condition variable.
 */
#include "desktop/window/single_instance.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "tests/support/test_env.h"

namespace {

using window::single_instance::acquire;
using window::single_instance::Handover;

TEST(SingleInstance, LaterStartHandsOverItsArgumentsAndFolder) {
  test::TempDir dir;
  // These are declared before the guard so that they outlive its thread, which uses them through
  // references.
  std::mutex m;
  std::condition_variable cv;
  std::vector<Handover> received;
  auto first = acquire(dir.path(), "app", {{}, "/"}, [&](Handover h) {
    std::lock_guard lock(m);
    received.push_back(std::move(h));
    cv.notify_all();
  });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->guard);
  EXPECT_EQ(test::mode_of(dir / "app.sock") & 077, 0u);

  // This start loses the lock, so its own callback must not run.
  auto second = acquire(dir.path(), "app", {{"C:\\repo", "--flag"}, "/work/here"}, [](Handover) { FAIL(); });
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->guard);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !received.empty(); }));
  }
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"C:\\repo", "--flag"}));
  EXPECT_EQ(received[0].cwd, "/work/here");

  // Once the first ends, the next start is first again, whatever files were left.
  first->guard.reset();
  auto third = acquire(dir.path(), "app", {{}, "/"}, [](Handover) {});
  ASSERT_TRUE(third) << third.error();
  EXPECT_TRUE(third->guard);
}

// bind fails on a name that already exists, whatever kind of file it is. The start succeeds only
// because acquire removes the file once it holds the lock.
TEST(SingleInstance, StaleSocketFileDoesNotBlockTheFirstStart) {
  test::TempDir dir;
  test::write_file(dir / "app.sock", "left by a crash");
  auto first = acquire(dir.path(), "app", {{}, "/"}, [](Handover) {});
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->guard);
}

TEST(SingleInstance, RuntimeFolderFollowsXdg) {
  test::TempDir dir;
  test::ScopedEnv env("XDG_RUNTIME_DIR", dir.path().c_str());
  EXPECT_EQ(*window::single_instance::runtime_dir(), dir.path());
}

}  // namespace
