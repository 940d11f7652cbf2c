/*
 * Starts the built fake program as a child process on a temporary folder, sends it one release and
 * one target request through the real client code, then stops it with SIGTERM and checks its exit
 * code and printed lines. A separate thread runs the child and collects its output, while the test
 * body polls that output to know when requests may start.
 */
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/platform/process.h"
#include "core/tralvex/release.h"
#include "core/tralvex/targets.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

TEST(FakeTralvexProgram, AnswersByItsOptionsUntilSigterm) {
  test::TempDir dir;
  std::atomic<std::uint32_t> pid{0};
  std::mutex mu;
  std::vector<std::string> out;
  // Two distinct failure values: -2 means the thread never stored a code, -3 that the run itself
  // failed.
  int exit_code = -2;
  std::thread child([&] {
    platform::process::Command c;
    c.program = KORVANE_BINARY_DIR "/tests/korvane-fake-tralvex";
    c.args = {"--config-dir", dir.path().string(), "--release", "released", "--target-status", "registered",
              "--target-id", "t-7", "--sync-target", "/x/listed"};
    c.out.on_line = [&](std::string_view line) {
      std::lock_guard lk(mu);
      out.emplace_back(line);
    };
    c.on_start = [&](const platform::process::ChildHandle& h) { pid = h.pid(); };
    auto r = platform::process::run(c);
    exit_code = r ? r->exit_code : -3;
  });
  // Takes mu because the child's thread may be appending at the same moment.
  auto seen = [&](std::string_view part) {
    std::lock_guard lk(mu);
    for (const auto& l : out)
      if (l.find(part) != std::string::npos) return true;
    return false;
  };
  // Waits at most 250 * 20 ms = 5 s for the start line.
  for (int i = 0; i < 250 && !seen("listening on"); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(seen("listening on"));
  EXPECT_EQ(tralvex_release::is_sync_target(dir.path(), "/x/listed"), tralvex_release::SyncTargetCheck::Target);

  tralvex_release::TralvexConfig config{dir.path(), 5s, 5s, 20ms};
  std::vector<std::string> lines;
  auto sink = [&](const std::string& l) { lines.push_back(l); };
  EXPECT_EQ(tralvex_release::release_one(config, dir / "wt", sink), tralvex_release::SingleRelease::Answered);
  EXPECT_EQ(lines.back(), "Tralvex libero el target");
  auto outcome = tralvex_targets::request_target_change(
      config, {.kind = tralvex_targets::TargetKind::RegisterTarget, .context = "auto", .path = dir / "wt"}, sink);
  EXPECT_EQ(outcome, tralvex_targets::TargetOutcome(tralvex_targets::outcome::Registered{"t-7"}));

  // A pid of 0 would make kill signal the test's own process group.
  ASSERT_NE(pid.load(), 0u);
  ::kill(static_cast<pid_t>(pid.load()), SIGTERM);
  // Joining first makes exit_code and the complete output readable here.
  child.join();
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(seen("release-requests/"));
  EXPECT_TRUE(seen("target-requests/"));
}

}  // namespace
