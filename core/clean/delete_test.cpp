/*
 * Checks the guard's limits, its timing verdicts, tree measuring and parallel deletion on real
 * temporary folders. A scoped fault hook sees a file operation and its entry name just before it
 * runs: returning 0 lets it go ahead, an errno makes it fail, and the hook may also sleep, throw
 * or change the tree first. Hooks can be called from several workers at once, so what they record
 * is atomic or under a mutex. Tests about slow disks put a manual clock into the run and advance
 * it from the hook, so minutes pass without waiting.
 */
#include "core/clean/delete.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/clean/measure.h"
#include "tests/support/clean_hooks.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;
namespace tf = platform::tree_fs;
using namespace std::chrono_literals;

// Builds a run from settings with force off, so the mode alone decides whether throttling can stop
// it. The default mode never gives a throttle verdict, which keeps tests with slow hooks from
// ending early. Cancel, progress and clock stay empty until a test sets them.
clean::DeleteRun run_with(std::uint32_t parallel, const state::CleanGuardMode mode = state::CleanGuardMode::KeepGoing) {
  state::AppState s;
  s.clean_parallel_deletes = parallel;
  s.clean_guard_mode = mode;
  clean::DeleteRun run;
  run.guard = clean::guard_from_settings(s, false);
  return run;
}

// Linux lists one entry per live thread of the process here, so equal counts before and after a
// deletion show that its workers were joined.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Pins the clamping of both numbers and the exact log line of each mode.
TEST(CleanGuard, SettingsLimitsAndModeLines) {
  struct Case {
    std::uint32_t stall, parallel;
    state::CleanGuardMode mode;
    bool force;
    std::uint64_t want_secs;
    std::uint32_t want_parallel;
    bool want_stop;
    std::string line;
  };
  const std::string tail = " Si el borrado esta frenado puede tardar horas y las operaciones sobre este repo esperan";
  // Values outside the range are pulled to its ends: a stall of 0 minutes becomes 1 (60 s) and 25
  // becomes 20 (1200 s), while 0 workers become 1 and 40 become 16. In the last case force wins
  // over StopIfThrottled, so want_stop is false.
  const std::vector<Case> cases = {
      {0, 0, state::CleanGuardMode::KeepGoing, false, 60, 1, false,
       "limpieza: modo seguir igual (la sonda solo informa); tope de estancamiento 1 min; 1 borrados en paralelo." + tail},
      {25, 40, state::CleanGuardMode::StopIfThrottled, false, 1200, 16, true,
       "limpieza: modo detener si esta frenado (umbral 10 ms/entrada); tope de estancamiento 20 min; 16 borrados en "
       "paralelo." + tail},
      {5, 8, state::CleanGuardMode::StopIfThrottled, true, 300, 8, false,
       "limpieza: modo 'Limpiar igual' a pedido del usuario; tope de estancamiento 5 min; 8 borrados en paralelo." + tail},
  };
  for (const auto& c : cases) {
    state::AppState s;
    s.clean_stall_timeout_min = c.stall;
    s.clean_parallel_deletes = c.parallel;
    s.clean_guard_mode = c.mode;
    const auto g = clean::guard_from_settings(s, c.force);
    EXPECT_EQ(static_cast<std::uint64_t>(g.stall_timeout.count()), c.want_secs);
    EXPECT_EQ(g.parallel_deletes, c.want_parallel);
    EXPECT_EQ(g.stop_if_throttled, c.want_stop);
    EXPECT_EQ(g.log_line, c.line);
  }
}

TEST(CleanGuard, TimeCheckVerdicts) {
  // Fewer than 100 entries: no throttle verdict, however slow.
  auto run = run_with(1, state::CleanGuardMode::StopIfThrottled);
  // Each check comes before its tick, so the last of these rounds is judged with 98 entries
  // counted and none reaches the minimum of 100.
  for (int i = 0; i < 99; ++i) {
    EXPECT_FALSE(run.check_entry_time(500ms, 10));
    run.tick(1, 0);
  }
  // This tick makes it 100 entries, so the next 500 ms attempt is judged against the 10 ms
  // threshold and stops the run.
  run.tick(1, 0);
  auto v = run.check_entry_time(500ms, 10);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->kind, clean::DeleteStop::Kind::Throttled);
  EXPECT_EQ(clean::display(*v), "borrado frenado (" + std::to_string(v->ms) + " ms/entrada)");

  // A large entry counts for nothing but still stalls; the stall applies in every mode.
  for (auto mode : {state::CleanGuardMode::KeepGoing, state::CleanGuardMode::StopIfThrottled}) {
    state::AppState s;
    s.clean_stall_timeout_min = 1;
    s.clean_guard_mode = mode;
    clean::DeleteRun r;
    r.guard = clean::guard_from_settings(s, true);
    // 100 MiB is above the 64 MiB large-entry limit and 50 s is under the 1 minute stall limit, so
    // there is no verdict and the average stays untouched.
    EXPECT_FALSE(r.check_entry_time(50s, 100ull << 20));
    EXPECT_EQ(r.measured, clean::Duration::zero());
    EXPECT_EQ(r.average_ms, 0);
    auto stall = r.check_entry_time(120s, 100ull << 20);
    ASSERT_TRUE(stall);
    EXPECT_EQ(stall->kind, clean::DeleteStop::Kind::Stalled);
    // The verdict carries the time of the offending attempt itself, 120 s as milliseconds, not an
    // average.
    EXPECT_EQ(stall->ms, 120000u);
  }
  // Keep going keeps no average at all.
  auto keep = run_with(1);
  for (int i = 0; i < 200; ++i) {
    EXPECT_FALSE(keep.check_entry_time(500ms, 10));
    keep.tick(1, 0);
  }
  EXPECT_EQ(keep.average_ms, 0);
}

// Ticks once per simulated second and records when a report comes out, which shows how the gap
// between reports grows.
TEST(CleanGuard, ProgressGapsDouble) {
  test::ManualClock clock;
  auto run = run_with(1);
  run.clock = [&] { return clock.now(); };
  std::vector<std::int64_t> at;
  run.progress = [&](std::uint64_t, std::uint64_t, double) {
    at.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());
  };
  // The manual clock is already in place here, so the first report falls due 2 s after this call
  // on that clock.
  run.arm();
  for (int s = 0; s < 100; ++s) {
    clock.advance(1s);
    run.tick(1, 0);
  }
  // The gaps are 2, 4, 8 and 16 s, then 30 and 30: doubling stops at 30 s, so the report after 30
  // comes at 60 and not at 62. The next would be due at 120, after the loop has ended.
  EXPECT_EQ(at, (std::vector<std::int64_t>{2, 6, 14, 30, 60, 90}));
}

// The sizes read as bytes, files, folders. A measured folder counts itself, and a link counts as
// one folder with no bytes.
TEST(MeasureTree, CountsWithoutFollowingLinks) {
  test::TempDir d;
  fs::create_directories(d / "empty");
  test::write_file(d / "ten", "0123456789");
  test::write_file(d / "t/a", "abc");
  test::write_file(d / "t/sub/b", "de");
  fs::create_directories(d / "big");
  test::write_file(d / "big/huge", std::string(1000, 'x'));
  fs::create_directory_symlink(d / "big", d / "t/link");
  EXPECT_EQ(clean::measure_tree(d / "empty"), (clean::TreeSize{0, 0, 1}));
  EXPECT_EQ(clean::measure_tree(d / "ten"), (clean::TreeSize{10, 1, 0}));
  EXPECT_EQ(clean::measure_tree(d / "missing"), (clean::TreeSize{}));
  // 3 + 2 bytes in two files, and three folders: t, sub and the link. The 1000 bytes behind the
  // link must not show up.
  EXPECT_EQ(clean::measure_tree(d / "t"), (clean::TreeSize{5, 2, 3}));
  EXPECT_EQ(clean::measure_tree(d / "t/link"), (clean::TreeSize{0, 0, 1}));
}

// A tree with files at several levels, a read-only folder and a link to a folder outside it.
fs::path make_tree(const test::TempDir& d) {
  const fs::path root = d / "cand";
  // 30 files of 10 bytes, then 4 + 2 + 1 bytes in the three below, give the 33 files and 307 bytes
  // that the tests expect. The file outside the candidate is not part of that.
  for (int i = 0; i < 30; ++i) test::write_file(root / ("f" + std::to_string(i)), std::string(10, 'x'));
  test::write_file(root / "a/b/c/deep", "1234");
  test::write_file(root / "a/side", "12");
  // Has to be written before the folder loses its write permission below. Without that permission
  // an ordinary user cannot unlink what is inside, so the deletion has to deal with it.
  test::write_file(root / "ro/inside", "1");
  test::write_file(d / "outside/keep", "precious");
  fs::create_directory_symlink(d / "outside", root / "a/link");
  ::chmod((root / "ro").c_str(), 0555);
  return root;
}

// Runs the same tree with one worker and with eight, since counts and ordering rules must not
// depend on the number of workers.
TEST(DeleteParallel, DepthFirstCountsAndLinksLeftAlone) {
  for (std::uint32_t parallel : {1u, 8u}) {
    test::TempDir d;
    const fs::path root = make_tree(d);
    std::mutex mu;
    std::vector<std::string> order;
    // Notes the names in the order their removals are attempted. The lock is needed because
    // workers may report at the same moment.
    test::ScopedFaultHook hook([&](tf::Op op, std::string_view name) {
      if (op == tf::Op::Unlink || op == tf::Op::RemoveFolder) {
        std::lock_guard lk(mu);
        order.emplace_back(name);
      }
      return 0;
    });
    const std::size_t threads_before = thread_count();
    auto run = run_with(parallel);
    const auto out = clean::delete_parallel(root, run);
    // The message after << is evaluated only when the expectation fails, so the empty optional is
    // not dereferenced on success.
    EXPECT_FALSE(out.stop) << clean::display(*out.stop);
    EXPECT_EQ(out.files, 33u);
    EXPECT_EQ(out.bytes, 307u);
    EXPECT_EQ(out.dirs, 6u);  // cand, a, b, c, ro and the link
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(test::read_file(d / "outside/keep"), "precious");
    EXPECT_EQ(thread_count(), threads_before);
    // Position of the first attempt on a name. A name that was never attempted gives the size of
    // the list, which makes it fail as the left side of a comparison.
    auto pos = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
    EXPECT_LT(pos("deep"), pos("c"));
    EXPECT_LT(pos("c"), pos("b"));
    EXPECT_LT(pos("b"), pos("a"));
    EXPECT_LT(pos("side"), pos("b"));  // a folder's leaves go before its subfolders
    EXPECT_EQ(order.back(), "cand");
  }
}

// One refused leaf keeps c, b, a and the candidate in place, while everything beside that chain
// still goes.
TEST(DeleteParallel, FailedEntryKeepsItsParents) {
  test::TempDir d;
  const fs::path root = make_tree(d);
  test::ScopedFaultHook hook([](tf::Op op, std::string_view name) { return op == tf::Op::Unlink && name == "deep" ? EACCES : 0; });
  auto run = run_with(4);
  const auto out = clean::delete_parallel(root, run);
  ASSERT_TRUE(out.stop);
  EXPECT_EQ(out.stop->kind, clean::DeleteStop::Kind::Failed);
  // The text names the leaf that was refused, relative to the candidate, and not one of the
  // parents that could not be removed because of it.
  EXPECT_EQ(out.stop->message, "a/b/c/deep: Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(root / "a/b/c/deep"));
  EXPECT_FALSE(fs::exists(root / "a/side"));
  EXPECT_FALSE(fs::exists(root / "ro"));
  EXPECT_FALSE(fs::exists(root / "f0"));
  // 33 files in the tree less the refused one.
  EXPECT_EQ(out.files, 32u);
}

TEST(DeleteParallel, NotEmptyFolderIsRetriedWithinItsBudget) {
  test::TempDir d;
  test::write_file(d / "cand/x/f", "1");
  std::atomic<int> refusals{0};
  test::ScopedFaultHook hook([&](tf::Op op, std::string_view name) {
    // fetch_add gives 0, 1 and 2 for the first three attempts on x, which are refused, and 3 for
    // the fourth, which goes through. The name is tested first, so removing other folders does not
    // use up a refusal.
    return op == tf::Op::RemoveFolder && name == "x" && refusals.fetch_add(1) < 3 ? ENOTEMPTY : 0;
  });
  auto run = run_with(1);
  const auto t0 = std::chrono::steady_clock::now();
  const auto out = clean::delete_parallel(d / "cand", run);
  EXPECT_FALSE(out.stop);
  EXPECT_FALSE(fs::exists(d / "cand"));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);  // three 50 ms naps
}

// Here x is refused for good, so the retries must come to an end and report x itself. Its file was
// removed before that and stays in the count.
TEST(DeleteParallel, SlowNotEmptyForeverFailsAfterTheBudget) {
  test::TempDir d;
  test::write_file(d / "cand/x/f", "1");
  test::ScopedFaultHook hook([&](tf::Op op, std::string_view name) { return op == tf::Op::RemoveFolder && name == "x" ? ENOTEMPTY : 0; });
  auto run = run_with(1);
  const auto out = clean::delete_parallel(d / "cand", run);
  ASSERT_TRUE(out.stop);
  EXPECT_EQ(out.stop->message, "x: Directory not empty (os error 39)");
  EXPECT_TRUE(fs::exists(d / "cand/x"));
  EXPECT_EQ(out.files, 1u);
}

TEST(DeleteParallel, StallKeepsTheCountsSoFar) {
  test::TempDir d;
  for (int i = 0; i < 5; ++i) test::write_file(d / "cand" / ("f" + std::to_string(i)), "ab");
  test::ManualClock clock;
  test::ScopedFaultHook hook([&](tf::Op op, std::string_view name) {
    // Puts the jump inside the timed attempt on f2, which then seems to take 2 minutes against a
    // limit of 1.
    if (op == tf::Op::Unlink && name == "f2") clock.advance(2min);
    return 0;
  });
  state::AppState s;
  s.clean_stall_timeout_min = 1;
  // With a single worker no other removal can be under way when the verdict comes, so the count
  // below is exact.
  s.clean_parallel_deletes = 1;
  clean::DeleteRun run;
  run.guard = clean::guard_from_settings(s, true);
  run.clock = [&] { return clock.now(); };
  const auto out = clean::delete_parallel(d / "cand", run);
  ASSERT_TRUE(out.stop);
  EXPECT_EQ(out.stop->kind, clean::DeleteStop::Kind::Stalled);
  EXPECT_EQ(out.stop->ms, 120000u);
  // The listing order is not fixed, so the number removed before f2 varies. f2 itself is really
  // gone but not counted: if it comes third, 2 are counted and 2 remain, and 2 + 1 equals 5 - 2.
  EXPECT_EQ(out.files + 1, static_cast<std::uint64_t>(5 - std::distance(fs::directory_iterator(d / "cand"), {})));
}

// The cancel check runs before every leaf: once the user asks, each worker finishes at most the
// removal it is in, and everything removed is in the counts.
TEST(DeleteParallel, CancelMidDeleteEndsPromptly) {
  test::TempDir d;
  for (int i = 0; i < 3000; ++i) test::write_file(d / "cand" / ("f" + std::to_string(i)), "");
  std::atomic<bool> cancel{false};
  std::atomic<int> unlinked{0};
  // The user cancels once 200 files are gone; every removal takes a millisecond.
  test::ScopedFaultHook hook([&](tf::Op op, std::string_view) {
    std::this_thread::sleep_for(1ms);
    // The increment is atomic and gives 200 to just one worker, so the request is made once.
    if (op == tf::Op::Unlink && ++unlinked == 200) cancel = true;
    return 0;
  });
  constexpr std::uint32_t kWorkers = 8;
  auto run = run_with(kWorkers);
  run.cancel = [&] { return cancel.load(); };
  const std::size_t threads_before = thread_count();
  const auto out = clean::delete_parallel(d / "cand", run);
  ASSERT_TRUE(out.stop);
  EXPECT_EQ(out.stop->kind, clean::DeleteStop::Kind::Cancelled);
  // When the 200th removal sets the flag, the other 7 workers may each be inside one more, so 207
  // is the highest total allowed.
  EXPECT_LE(unlinked.load(), 200 + static_cast<int>(kWorkers) - 1);
  // The hook lets every unlink it counts go ahead, so a removal left out of the outcome would show
  // up here as a difference.
  EXPECT_EQ(out.files, static_cast<std::uint64_t>(unlinked.load()));
  EXPECT_EQ(static_cast<int>(std::distance(fs::directory_iterator(d / "cand"), {})), 3000 - unlinked.load());
  EXPECT_EQ(thread_count(), threads_before);
}

// Slow removals bring the workers in: leaves of one folder are then removed side by side, each
// worker at most one at a time.
TEST(DeleteParallel, SlowRemovalsRunSideBySide) {
  test::TempDir d;
  for (int i = 0; i < 64; ++i) test::write_file(d / "cand" / ("f" + std::to_string(i)), "x");
  std::atomic<int> running{0}, peak{0};
  test::ScopedFaultHook hook([&](tf::Op op, std::string_view) {
    if (op != tf::Op::Unlink) return 0;
    const int now = ++running;
    // Raises the peak without a lock. A failed exchange reloads seen, and the loop ends once the
    // peak is at least this worker's own value.
    for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {}
    // Holds the removal open long enough for others to overlap with it.
    std::this_thread::sleep_for(5ms);
    --running;
    return 0;
  });
  constexpr std::uint32_t kWorkers = 8;
  auto run = run_with(kWorkers);
  const std::size_t threads_before = thread_count();
  const auto out = clean::delete_parallel(d / "cand", run);
  EXPECT_FALSE(out.stop);
  EXPECT_EQ(out.files, 64u);
  EXPECT_FALSE(fs::exists(d / "cand"));
  // How many workers overlap depends on scheduling, so only two at once are required, while the
  // worker count is a firm upper limit.
  EXPECT_GE(peak.load(), 2);
  EXPECT_LE(peak.load(), static_cast<int>(kWorkers));
  EXPECT_EQ(thread_count(), threads_before);
}

// Someone else removes an entry between the listing and its removal: it counts as gone, never as a
// failure, and the rest of the candidate goes as usual.
TEST(DeleteParallel, EntriesThatVanishMeanwhile) {
  struct Case {
    const char* what;
    tf::Op op;
    std::string name;   // the entry taken away right before this operation on it
    std::string taken;  // relative to the candidate ("" for the candidate itself)
    std::uint64_t files, dirs, bytes;
  };
  // The whole tree is 12 files, 3 folders and 22 bytes. A leaf or folder that vanishes at its own
  // removal is still counted, so those cases keep the full totals. If sub vanishes before it is
  // opened, its file was never seen, which leaves 11 files, 2 folders and 21 bytes.
  const std::vector<Case> cases = {
      {"a leaf before its unlink", tf::Op::Unlink, "f3", "f3", 12, 3, 22},
      {"a subfolder before it is opened", tf::Op::Open, "sub", "sub", 11, 2, 21},
      {"a folder before its own removal", tf::Op::RemoveFolder, "sub2", "sub2", 12, 3, 22},
      {"the candidate before it is opened", tf::Op::Open, "cand", "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir d;
    const fs::path root = d / "cand";
    for (int i = 0; i < 10; ++i) test::write_file(root / ("f" + std::to_string(i)), "ab");
    test::write_file(root / "sub/g", "1");
    test::write_file(root / "sub2/h", "1");
    std::atomic<bool> done{false};
    test::ScopedFaultHook hook([&](tf::Op op, std::string_view name) {
      // The exchange lets only the first matching operation take the entry away, and it is reached
      // only when operation and name both match.
      if (op == c.op && name == c.name && !done.exchange(true)) {
        std::error_code ec;
        fs::remove_all(c.taken.empty() ? root : root / c.taken, ec);
      }
      return 0;
    });
    auto run = run_with(4);
    const auto out = clean::delete_parallel(root, run);
    // Shows that the entry really was taken away. Otherwise a case could pass without testing
    // anything.
    EXPECT_TRUE(done);
    EXPECT_FALSE(out.stop) << clean::display(*out.stop);
    EXPECT_EQ(out.files, c.files);
    EXPECT_EQ(out.dirs, c.dirs);
    EXPECT_EQ(out.bytes, c.bytes);
    EXPECT_FALSE(fs::exists(root));
  }
}

// A throttled stop keeps what was counted up to the verdict: with every removal taking 20 ms the
// average passes the 10 ms threshold long before the 100th entry, so the 101st attempt gives it.
TEST(DeleteParallel, ThrottledStopKeepsTheCountsSoFar) {
  struct Case {
    std::uint32_t parallel;
    int left;  // files still there: the verdict's batch was removed whole
  };
  // Of 150 files, one worker removes the 100 counted and the one that brings the verdict, leaving
  // 49. With eight, 128 are gone although only 100 are counted, leaving 22.
  for (const Case c : {Case{1, 49}, Case{8, 22}}) {
    SCOPED_TRACE(c.parallel);
    test::TempDir d;
    for (int i = 0; i < 150; ++i) test::write_file(d / "cand" / ("f" + std::to_string(i)), "abc");
    test::ManualClock clock;
    test::ScopedFaultHook slow([&](tf::Op op, std::string_view) {
      if (op == tf::Op::Unlink) clock.advance(20ms);
      return 0;
    });
    auto run = run_with(c.parallel, state::CleanGuardMode::StopIfThrottled);
    run.clock = [&] { return clock.now(); };
    const auto out = clean::delete_parallel(d / "cand", run);
    ASSERT_TRUE(out.stop);
    EXPECT_EQ(out.stop->kind, clean::DeleteStop::Kind::Throttled);
    EXPECT_GE(out.stop->ms, 16u);
    EXPECT_EQ(out.files, 100u);
    EXPECT_EQ(out.bytes, 300u);
    // The candidate still holds files, so no folder was removed.
    EXPECT_EQ(out.dirs, 0u);
    EXPECT_EQ(run.entries_counted, 100u);
    EXPECT_EQ(static_cast<int>(std::distance(fs::directory_iterator(d / "cand"), {})), c.left);
  }
}

// A worker that ends abnormally abandons the deletion with the internal failure text; its workers
// are all joined.
TEST(DeleteParallel, WorkerFaultAbandonsTheDeletion) {
  test::TempDir d;
  for (int i = 0; i < 40; ++i) test::write_file(d / "cand" / ("f" + std::to_string(i)), "x");
  test::ScopedFaultHook boom([](tf::Op op, std::string_view name) -> int {
    // Thrown before the unlink takes place, so f5 must still be there at the end.
    if (op == tf::Op::Unlink && name == "f5") throw std::runtime_error("boom");
    return 0;
  });
  auto run = run_with(4);
  const std::size_t threads_before = thread_count();
  try {
    clean::delete_parallel(d / "cand", run);
    // Reached only if the call returns normally, which would mean the worker's exception was lost.
    ADD_FAILURE() << "no fault reported";
  } catch (const std::exception& e) {
    // The caller gets a fixed text instead of the "boom" thrown in the worker.
    EXPECT_STREQ(e.what(), "worker de unlink_leaves en panico");
  }
  EXPECT_EQ(thread_count(), threads_before);
  EXPECT_TRUE(fs::exists(d / "cand/f5"));
}

// A missing path is a finished deletion with nothing counted. A link given as the candidate is
// removed itself, counts as one folder and leaves its target whole.
TEST(DeleteParallel, MissingPathAndLinkRoot) {
  test::TempDir d;
  auto run = run_with(2);
  const auto none = clean::delete_parallel(d / "missing", run);
  EXPECT_FALSE(none.stop);
  EXPECT_EQ(none.files + none.dirs, 0u);
  test::write_file(d / "target/keep", "x");
  fs::create_directory_symlink(d / "target", d / "junction");
  const auto link = clean::delete_parallel(d / "junction", run);
  EXPECT_FALSE(link.stop);
  EXPECT_EQ(link.dirs, 1u);
  // symlink_status looks at the link itself; a plain exists on the path would follow it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(d / "junction")));
  EXPECT_TRUE(fs::exists(d / "target/keep"));
}

TEST(DeleteParallel, TreeDeeperThanTheDescriptorLimit) {
  test::TempDir d;
  fs::create_directories(d / "deep");
  {
    int fd = ::open((d / "deep").c_str(), O_RDONLY | O_DIRECTORY);
    // Builds the chain through descriptors, holding only the current folder and the next.
    // Afterwards fd is the deepest folder, where the empty leaf is created.
    for (int i = 0; i < 1500; ++i) {
      ASSERT_EQ(::mkdirat(fd, "n", 0755), 0);
      int next = ::openat(fd, "n", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    ::close(::openat(fd, "leaf", O_WRONLY | O_CREAT, 0644));
    ::close(fd);
  }
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  rlimit low = old;
  // With 1500 levels and at most 400 descriptors, a walk that kept every level open would run out.
  // Only the soft limit is lowered, so it can be raised again without privileges, and that happens
  // before the checks.
  low.rlim_cur = 400;
  ::setrlimit(RLIMIT_NOFILE, &low);
  const auto size = clean::measure_tree(d / "deep");
  auto run = run_with(4);
  const auto out = clean::delete_parallel(d / "deep", run);
  ::setrlimit(RLIMIT_NOFILE, &old);
  // No bytes, the one empty leaf, and the 1500 nested folders plus deep itself.
  EXPECT_EQ(size, (clean::TreeSize{0, 1, 1501}));
  EXPECT_FALSE(out.stop) << clean::display(*out.stop);
  EXPECT_EQ(out.dirs, 1501u);
  EXPECT_FALSE(fs::exists(d / "deep"));
}

// A folder on another file system is never entered: measured as one folder, its removal fails and it
// stays with everything in it.
TEST(DeleteParallel, MountPointIsNeverEntered) {
  test::TempDir d;
  test::write_file(d / "cand/f", "12");
  fs::create_directories(d / "cand/mnt");
  // Mounting needs privileges that many environments do not give, so the test is skipped there.
  if (::mount("tmpfs", (d / "cand/mnt").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "mounting refused";
  test::write_file(d / "cand/mnt/inside", "kept");
  // The 2 bytes of f, and two folders: cand and the mount point. The file inside the mount is left
  // out.
  EXPECT_EQ(clean::measure_tree(d / "cand"), (clean::TreeSize{2, 1, 2}));
  auto run = run_with(2);
  const auto out = clean::delete_parallel(d / "cand", run);
  // Read while the mount is still attached, because detaching it hides the file. The unmount then
  // comes before the first ASSERT, whose early return would otherwise leave it mounted.
  const std::string inside = test::read_file(d / "cand/mnt/inside");
  ::umount2((d / "cand/mnt").c_str(), MNT_DETACH);
  ASSERT_TRUE(out.stop);
  EXPECT_EQ(out.stop->kind, clean::DeleteStop::Kind::Failed);
  // Only the path is pinned, not the system's error text after it.
  EXPECT_TRUE(out.stop->message.starts_with("mnt: ")) << out.stop->message;
  EXPECT_EQ(inside, "kept");
  EXPECT_EQ(out.files, 1u);
}

}  // namespace
