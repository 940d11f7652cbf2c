// Twenty worktrees, each holding an ignored folder of 10,000 files, removed one after another:
// through the engine's removal (link walk, forced git removal, events) beside the same
// `git worktree remove --force` commands run from a shell loop.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support.h"
#include "core/worktrees/remove.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWorktrees = 20;
constexpr int kIgnoredFiles = 10'000;

int sh(const std::string& command) { return std::system(command.c_str()); }

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

class Fixture {
 public:
  Fixture() : root_(fs::temp_directory_path() / ("removal-bench-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "repo");
    std::ofstream(root_ / "gitconfig") << "[user]\n\tname = Bench\n\temail = bench@example.invalid\n"
                                       << "[init]\n\tdefaultBranch = main\n";
    ::setenv("GIT_CONFIG_GLOBAL", (root_ / "gitconfig").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    std::ofstream(root_ / "repo" / ".gitignore") << "build/\n";
    std::ofstream(root_ / "repo" / "README.md") << "bench\n";
    ok_ = sh("cd " + q(repo()) + " && git init -q -b main && git add -A && git commit -q -m seed") == 0;
    std::ofstream script(root_ / "remove.sh");
    script << "#!/bin/sh\nset -e\nfor i in $(seq 0 " << kWorktrees - 1 << "); do git -C " << q(repo())
           << " worktree remove --force " << q(root_ / "wt") << "/w$i; done\n";
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  bool ok() const { return ok_; }
  fs::path repo() const { return root_ / "repo"; }
  fs::path dest(int i) const { return root_ / "wt" / ("w" + std::to_string(i)); }
  std::string script() const { return "sh " + q(root_ / "remove.sh") + " > /dev/null 2>&1"; }

  // Twenty fresh worktrees, each with its ignored build/ folder.
  bool prepare() const {
    std::error_code ec;
    fs::remove_all(root_ / "wt", ec);
    if (sh("git -C " + q(repo()) + " worktree prune") != 0) return false;
    for (int i = 0; i < kWorktrees; ++i) {
      if (sh("git -C " + q(repo()) + " worktree add -q --detach " + q(dest(i)) + " > /dev/null 2>&1") != 0) return false;
      for (int d = 0; d < 100; ++d) {
        const fs::path dir = dest(i) / "build" / ("d" + std::to_string(d));
        fs::create_directories(dir);
        for (int f = 0; f < kIgnoredFiles / 100; ++f) std::ofstream(dir / ("o" + std::to_string(f) + ".o")) << "obj";
      }
    }
    // The 200,000 new files go to disk before the timing starts, so their writeback does not
    // land in whichever removal comes first.
    ::sync();
    return true;
  }

 private:
  fs::path root_;
  bool ok_ = false;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Times `remove_all` (true when every worktree went) over fresh worktrees in each iteration.
template <class RemoveAll>
void run_timed(benchmark::State& state, RemoveAll remove_all) {
  Fixture& f = fixture();
  if (!f.ok()) return state.SkipWithError("fixture");
  for (auto _ : state) {
    state.PauseTiming();
    if (!f.prepare()) return state.SkipWithError("prepare");
    state.ResumeTiming();
    if (!remove_all(f)) return state.SkipWithError("removal");
  }
}

bool engine_remove_all(const Fixture& f) {
  for (int i = 0; i < kWorktrees; ++i) {
    std::vector<nlohmann::json> events;
    auto out = worktrees::remove_worktree({.repo = f.repo(), .dest = f.dest(i), .force = true},
                                          [&](const worktrees::StepEvent& e) { events.push_back(worktrees::to_value(e)); });
    if (!out) return false;
  }
  return true;
}

void BM_EngineRemove20(benchmark::State& state) { run_timed(state, engine_remove_all); }

void BM_ShellLoopRemove20(benchmark::State& state) {
  run_timed(state, [](const Fixture& f) { return sh(f.script()) == 0; });
}

// Both in each iteration, in turn, over fresh worktrees; "ratio" is the engine's time over the loop's.
void BM_EngineToShellRemoveRatio(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok()) return state.SkipWithError("fixture");
  auto prepare = [&] { return f.prepare(); };
  bench::compare(state, {"engine", [&] { return engine_remove_all(f); }, "removal", prepare, "prepare"},
                 {"loop", [&] { return sh(f.script()) == 0; }, "loop", prepare, "prepare"});
}

BENCHMARK(BM_EngineRemove20)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ShellLoopRemove20)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EngineToShellRemoveRatio)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
