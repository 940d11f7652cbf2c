// Full inspection of 50 linked worktrees of one repository, one after another, against what a user
// would run instead: a shell loop of `git -C <wt> status --porcelain=v2 --branch`.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/listing/inspect.h"
#include "bench/support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWorktrees = 50;

// A clone with a few hundred files and 50 linked worktrees, each with some changes.
struct Fixture {
  fs::path root;
  fs::path clone;
  std::vector<fs::path> worktrees;

  Fixture() {
    spdlog::set_level(std::getenv("KORVANE_BENCH_LOG") ? spdlog::level::info : spdlog::level::warn);
    root = bench::private_root("korvane-bench");
    bench::seed_origin(root / "seed", root / "origin.git", 20, 25);
    clone = root / "clone";
    bench::run_or_die("git", {"clone", "-q", (root / "origin.git").string(), clone.string()});
    for (int i = 0; i < kWorktrees; ++i) {
      fs::path wt = root / "wt" / ("feature-" + std::to_string(i));
      bench::run_or_die("git", {"-C", clone.string(), "worktree", "add", "-q", "-b", "feature-" + std::to_string(i), wt.string()});
      bench::write_file(wt / "dir0" / "file0.txt", "changed\n");
      bench::write_file(wt / ("new-" + std::to_string(i) + ".txt"), "new\n");
      worktrees.push_back(wt);
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void inspect_all() {
  auto& f = fixture();
  for (const auto& wt : f.worktrees) {
    auto info = listing::inspect_worktree("bench", f.clone, wt, false);
    if (!info) std::abort();
    benchmark::DoNotOptimize(info->dirty.modified);
  }
}

void git_status_loop() {
  bench::run_shell("for wt in \"$@\"; do git -C \"$wt\" status --porcelain=v2 --branch >/dev/null; done",
                   fixture().worktrees);
}

void BM_InspectWorktrees50(benchmark::State& state) {
  fixture();
  for (auto _ : state) inspect_all();
}

void BM_GitStatusShellLoop50(benchmark::State& state) {
  fixture();
  for (auto _ : state) git_status_loop();
}

// Both in each iteration, alternating, so that load on the machine hits both alike.
void BM_InspectToShellLoopRatio(benchmark::State& state) {
  fixture();
  bench::compare(state, {"inspect", bench::always(inspect_all)}, {"loop", bench::always(git_status_loop)});
}

}  // namespace

BENCHMARK(BM_InspectWorktrees50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitStatusShellLoop50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InspectToShellLoopRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
