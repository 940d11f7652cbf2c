// Built as its own program (korvane_workflow_dirty_bench), linked with the core only.
// The dirty summary of a workflow of 8 worktrees of 20,000 files each, with changes scattered over
// every worktree (modified, deleted, staged and untracked files), beside a shell loop of
// `git -C <wt> status --porcelain -uall` over the same worktrees.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "core/workflows/dirty_summary.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWorktrees = 8;
constexpr int kDirs = 100, kFiles = 200;  // 20,000 files per worktree

class Fixture {
 public:
  Fixture() : root_(bench::private_root("workflow-dirty-bench")) {
    const fs::path seed = root_ / "seed", origin = root_ / "origin.git";
    bench::seed_origin(seed, origin, kDirs, kFiles);
    folder_ = root_ / "workflows" / "wf";
    for (int i = 0; i < kWorktrees; ++i) {
      const std::string dir = "repo" + std::to_string(i);
      const fs::path wt = folder_ / dir;
      bench::run_or_die("git", {"-C", seed.string(), "worktree", "add", "-q", "-b", "wf-" + dir, wt.string()});
      // Scattered changes: every 37th folder gets one modified file, every 41st a deleted one, every
      // 53rd a staged one, and every 29th two untracked files.
      for (int d = i; d < kDirs; d += 37) bench::write_file(wt / dir_of(d) / "file3.txt", "changed\n");
      for (int d = i + 1; d < kDirs; d += 41) fs::remove(wt / dir_of(d) / "file7.txt");
      for (int d = i + 2; d < kDirs; d += 53) {
        bench::write_file(wt / dir_of(d) / "file11.txt", "staged\n");
        bench::run_or_die("git", {"-C", wt.string(), "add", (dir_of(d) / "file11.txt").string()});
      }
      for (int d = i + 3; d < kDirs; d += 29)
        for (const char* name : {"new-a.txt", "new-b.txt"}) bench::write_file(wt / dir_of(d) / name, "new\n");
      entries_.push_back({.name = dir, .main_repo_path = seed, .dir = dir, .branch = "wf-" + dir, .base_branch = "main",
                          .created = true, .origin = workflows::WorkflowRepoOrigin::Created});
      worktrees_.push_back(wt);
    }
    // One status each first, so that both sides meet refreshed indexes.
    for (const fs::path& wt : worktrees_) bench::run_or_die("git", {"-C", wt.string(), "status", "--porcelain"});
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& folder() const { return folder_; }
  const std::vector<workflows::WorkflowRepoEntry>& entries() const { return entries_; }
  const std::vector<fs::path>& worktrees() const { return worktrees_; }

 private:
  static fs::path dir_of(int d) { return "dir" + std::to_string(d); }
  fs::path root_, folder_;
  std::vector<workflows::WorkflowRepoEntry> entries_;
  std::vector<fs::path> worktrees_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool summary_round() {
  const auto rows = workflows::remove::dirty_summary(fixture().folder(), fixture().entries());
  benchmark::DoNotOptimize(rows.data());
  for (const auto& row : rows)
    if (!row.dirty || row.dirty->modified == 0 || row.dirty->untracked == 0) return false;
  return true;
}

bool git_loop_round() {
  bench::run_shell("for wt in \"$@\"; do git -C \"$wt\" status --porcelain -uall; done > /dev/null",
                   fixture().worktrees());
  return true;
}

// Both in each iteration, in turn; "ratio" is the summary's time over the loop's (below 1: faster).
void BM_DirtySummaryToGitStatusLoop8x20000(benchmark::State& state) {
  fixture();  // built before the timing starts
  state.counters["cores"] = benchmark::Counter(static_cast<double>(std::thread::hardware_concurrency()));
  bench::compare(state, {"summary", summary_round, "a worktree without counts"}, {"git_loop", git_loop_round, "git"});
}

}  // namespace

BENCHMARK(BM_DirtySummaryToGitStatusLoop8x20000)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
