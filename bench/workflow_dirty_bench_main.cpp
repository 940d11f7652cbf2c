// Built as its own program (korvane_workflow_dirty_bench), linked with the core only.
// The dirty summary of a workflow of 8 worktrees of 20,000 files each, and of its first 3, with
// changes scattered over every worktree (modified, deleted, staged and untracked files), beside a
// shell loop of `git -C <wt> status --porcelain -uall` over the same worktrees; and the repository
// status of each of the first 3, one after the other, beside a loop of
// `git -C <wt> status --porcelain=v2 --branch`.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/support.h"
#include "core/workflows/dirty_summary.h"
#include "core/workflows/repo_status.h"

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

// The first `n` worktrees and their manifest entries.
template <class T>
std::vector<T> first(const std::vector<T>& all, std::size_t n) {
  return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Both in each iteration, in turn; "ratio" is the summary's time over the loop's (below 1: faster).
void BM_DirtySummaryToGitStatusLoop(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto entries = first(fixture().entries(), n);  // the fixture is built before the timing starts
  const auto worktrees = first(fixture().worktrees(), n);
  state.counters["cores"] = benchmark::Counter(static_cast<double>(std::thread::hardware_concurrency()));
  auto summary = [&] {
    const auto rows = workflows::remove::dirty_summary(fixture().folder(), entries);
    benchmark::DoNotOptimize(rows.data());
    for (const auto& row : rows)
      if (!row.dirty || row.dirty->modified == 0 || row.dirty->untracked == 0) return false;
    return true;
  };
  auto git_loop = [&] {
    bench::run_shell("for wt in \"$@\"; do git -C \"$wt\" status --porcelain -uall; done > /dev/null", worktrees);
    return true;
  };
  bench::compare(state, {"summary", summary, "a worktree without counts"}, {"git_loop", git_loop, "git"});
}

// The status of each repository as the workflow screen asks for it, one request after the other.
void BM_RepoStatusToGitStatusLoop(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  workflows::LoadedWorkflow workflow{.path = fixture().folder(), .manifest = {}};
  workflow.manifest.repos = first(fixture().entries(), n);
  const auto worktrees = first(fixture().worktrees(), n);
  auto statuses = [&] {
    for (const auto& entry : workflow.manifest.repos) {
      const auto info = workflows::workflow_repo_status(workflow, entry.dir);
      if (!info || info->dirty.modified == 0 || info->dirty.untracked == 0) return false;
    }
    return true;
  };
  auto git_loop = [&] {
    bench::run_shell("for wt in \"$@\"; do git -C \"$wt\" status --porcelain=v2 --branch; done > /dev/null",
                     worktrees);
    return true;
  };
  bench::compare(state, {"status", statuses, "a worktree without its status"}, {"git_loop", git_loop, "git"});
}

}  // namespace

BENCHMARK(BM_DirtySummaryToGitStatusLoop)->Arg(8)->Arg(3)->ArgName("worktrees")->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_RepoStatusToGitStatusLoop)->Arg(3)->ArgName("worktrees")->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
