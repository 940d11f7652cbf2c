// Full inspection of 50 linked worktrees of one repository, one after another, against what a user
// would run instead: a shell loop of `git -C <wt> status --porcelain=v2 --branch`.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/listing/inspect.h"
#include "core/platform/process.h"

namespace fs = std::filesystem;
namespace proc = platform::process;

namespace {

constexpr int kWorktrees = 50;

void run_or_die(const std::string& program, std::vector<std::string> args, const fs::path& cwd = {}) {
  proc::Command c;
  c.program = program;
  c.args = std::move(args);
  c.cwd = cwd;
  auto r = proc::run(c);
  if (!r || r->exit_code != 0) {
    std::fprintf(stderr, "setup failed: %s %s\n", program.c_str(), r ? r->err.bytes.c_str() : "spawn");
    std::exit(1);
  }
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A clone with a few hundred files and 50 linked worktrees, each with some changes.
struct Fixture {
  fs::path root;
  fs::path clone;
  std::vector<fs::path> worktrees;

  Fixture() {
    spdlog::set_level(std::getenv("KORVANE_BENCH_LOG") ? spdlog::level::info : spdlog::level::warn);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-bench-XXXXXX";
    root = mkdtemp(pattern.data());
    write(root / "gitconfig", "[user]\n\tname = Bench\n\temail = bench@example.invalid\n[init]\n\tdefaultBranch = main\n");
    ::setenv("GIT_CONFIG_GLOBAL", (root / "gitconfig").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);

    const fs::path origin = root / "origin.git";
    const fs::path seed = root / "seed";
    run_or_die("git", {"init", "-q", "--bare", origin.string()});
    run_or_die("git", {"init", "-q", seed.string()});
    for (int d = 0; d < 20; ++d)
      for (int f = 0; f < 25; ++f)
        write(seed / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".txt"),
              "line " + std::to_string(d * 100 + f) + "\n");
    run_or_die("git", {"-C", seed.string(), "add", "-A"});
    run_or_die("git", {"-C", seed.string(), "commit", "-q", "-m", "seed"});
    run_or_die("git", {"-C", seed.string(), "push", "-q", origin.string(), "main"});
    clone = root / "clone";
    run_or_die("git", {"clone", "-q", origin.string(), clone.string()});
    for (int i = 0; i < kWorktrees; ++i) {
      fs::path wt = root / "wt" / ("feature-" + std::to_string(i));
      run_or_die("git", {"-C", clone.string(), "worktree", "add", "-q", "-b", "feature-" + std::to_string(i), wt.string()});
      write(wt / "dir0" / "file0.txt", "changed\n");
      write(wt / ("new-" + std::to_string(i) + ".txt"), "new\n");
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
  auto& f = fixture();
  proc::Command c;
  c.program = "sh";
  c.args = {"-c", "for wt in \"$@\"; do git -C \"$wt\" status --porcelain=v2 --branch >/dev/null; done", "sh"};
  for (const auto& wt : f.worktrees) c.args.push_back(wt.string());
  c.out.mode = proc::Output::Null;
  auto r = proc::run(c);
  if (!r || r->exit_code != 0) std::abort();
}

double seconds_of(void (*fn)()) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  double inspect = 0, loop = 0;
  for (auto _ : state) {
    inspect += seconds_of(inspect_all);
    loop += seconds_of(git_status_loop);
  }
  state.counters["inspect_ms"] = benchmark::Counter(inspect * 1000 / state.iterations());
  state.counters["loop_ms"] = benchmark::Counter(loop * 1000 / state.iterations());
  state.counters["ratio"] = benchmark::Counter(inspect / loop);
}

}  // namespace

BENCHMARK(BM_InspectWorktrees50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitStatusShellLoop50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InspectToShellLoopRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
