// The IDE solution scan of a worktree against `find -name '*.sln' -o -name '*.slnx'` on the same
// tree: 50,000 files in 3,000 folders, a few dozen of them solutions. Each timed call of
// scan_solutions_cmd goes through the command table after its cache entry was dropped, so it scans.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/support.h"
#include "core/json/strict.h"
#include "core/platform/process.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/startup/startup.h"

namespace fs = std::filesystem;
namespace proc = platform::process;

namespace {

constexpr int kTop = 30, kSub = 99, kFiles = 50000;  // 30 + 30 * 99 = 3,000 folders

// Root holds two siblings: the scanned worktree and the application's data folder, so files the
// application writes there cannot change what either side walks.
struct Tree {
  fs::path root, worktree;
  std::size_t solutions = 0;
  Tree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-solutions-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name only
    // after this call.
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    worktree = root / "wt";
    ::setenv("LOCALAPPDATA", (root / "data").c_str(), 1);
    std::vector<fs::path> folders;
    for (int i = 0; i < kTop; ++i) {
      const fs::path top = worktree / ("dir" + std::to_string(i));
      folders.push_back(top);
      for (int j = 0; j < kSub; ++j) folders.push_back(top / ("sub" + std::to_string(j)));
    }
    for (const auto& f : folders) fs::create_directories(f);
    for (int n = 0; n < kFiles; ++n) {
      // Files go round the folders in turn, 16 or 17 to each. The 50 solutions fall on indexes 0,
      // 1000 and 2000 only, which are dir0, dir10 and dir20.
      const fs::path& folder = folders[static_cast<std::size_t>(n) % folders.size()];
      const bool sln = n % 1000 == 0;
      solutions += sln;
      std::ofstream(folder / ("file" + std::to_string(n) + (sln ? ".sln" : ".cs")));
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

// The comma expression registers the shared objects once, on the first call, after `a` exists.
app::App& application() {
  static app::App a([](std::string_view, const std::string&) {});
  static bool ready = (app::register_shared_objects(a), true);
  (void)ready;
  return a;
}

// Turns the callback reply into a blocking call. Dispatch runs without the lock held, so a reply
// given at once on this thread cannot deadlock. Notifying under the lock keeps this frame, and the
// condition variable in it, alive until the responder is done with them. There is no timeout.
std::string call(const std::string& name, const nlohmann::json& args) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  app::Reply reply;
  app::Invocation inv;
  inv.name = name;
  inv.args = *json_strict::from_value(args);
  inv.respond = [&](app::Reply r) {
    std::lock_guard lk(m);
    reply = std::move(r);
    done = true;
    cv.notify_one();
  };
  app::dispatch_command(application(), std::move(inv));
  std::unique_lock lk(m);
  cv.wait(lk, [&] { return done; });
  if (!reply.ok) std::abort();
  return reply.json;
}

void scan_command() {
  const std::string answer = call("scan_solutions_cmd", {{"worktreePath", tree().worktree.native()}});
  // A wrong number of entries ends the run, so a scan that misses solutions cannot pass as a fast
  // one. The parse is part of the timed round.
  if (nlohmann::json::parse(answer).size() != tree().solutions) std::abort();
}

void drop_cache() { call("invalidate_solution_cache_cmd", nlohmann::json::object()); }

void find_run() {
  proc::Command c;
  c.program = "find";
  // No shell is involved, so the patterns reach find unexpanded.
  c.args = {tree().worktree.native(), "-name", "*.sln", "-o", "-name", "*.slnx"};
  c.out.mode = proc::Output::Null;
  auto r = proc::run(c);
  if (!r || r->exit_code != 0) std::abort();
}

// Both in each iteration, alternating, so that load on the machine hits both alike.
void BM_ScanSolutionsToFindRatio(benchmark::State& state) {
  // Builds the files before any timing and sets LOCALAPPDATA before the first command creates the
  // application. It also makes the tree the older static, so it is removed after the application
  // is destroyed.
  tree();
  // Passed as the scan's preparation step, with the clock stopped so that dropping the cache is
  // not charged to the scan. find needs no such step.
  auto cold = [&] {
    state.PauseTiming();
    drop_cache();
    state.ResumeTiming();
    return true;
  };
  bench::compare(state, {"scan", bench::always(scan_command), "", cold}, {"find", bench::always(find_run)},
                 bench::Figure::speedup);
}

}  // namespace

BENCHMARK(BM_ScanSolutionsToFindRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
