/*
 * Runs real child processes with a ChildCell attached and checks that the cell holds the id only
 * while the child runs, and that a kill needs the matching id.
 */
#include "core/platform/child_cell.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "core/platform/process.h"

namespace {

namespace process = platform::process;

TEST(ChildCell, RunRecordsTheChildAndClearsItBeforeReaping) {
  platform::ChildCell cell;
  process::Command c;
  c.program = "true";
  c.child_cell = &cell;
  std::uint32_t started = 0, seen = 0;
  c.on_start = [&](const process::ChildHandle& h) {
    started = h.pid();
    seen = cell.load();
  };
  auto r = process::run(c);
  ASSERT_TRUE(r);
  EXPECT_NE(started, 0u);
  EXPECT_EQ(seen, started);
  EXPECT_EQ(cell.load(), 0u);
  // The id is free for reuse now: nothing may be signalled through it.
  EXPECT_FALSE(cell.kill_tree_if(started));
  EXPECT_FALSE(cell.kill_group_if(started));
}

TEST(ChildCell, KillTreeEndsOnlyTheRecordedChild) {
  platform::ChildCell cell;
  process::Command c;
  c.program = "sleep";
  c.args = {"300"};
  // Bounds the test if the kill does not work; timed_out then tells that ending from the expected
  // SIGKILL.
  c.time_limit = std::chrono::seconds(30);
  c.child_cell = &cell;
  std::thread runner([&] {
    auto r = process::run(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_FALSE(r->timed_out);
  });
  std::uint32_t pid = 0;
  while ((pid = cell.load()) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Neither a different id nor 0 matches the cell, so both calls return before any signal is sent.
  EXPECT_FALSE(cell.kill_tree_if(pid + 1));
  EXPECT_FALSE(cell.kill_tree_if(0));
  EXPECT_TRUE(cell.kill_tree_if(pid));
  // The runner uses c and cell by reference, and the cell is known to be cleared only once run has
  // returned.
  runner.join();
  EXPECT_EQ(cell.load(), 0u);
}

}  // namespace
