// The two worktree views of a repository screen against what a user would run instead: the light
// listing of 100 linked worktrees beside `git worktree list --porcelain` plus one `git log -1` per
// worktree, 50 status requests sent at once through the command table beside a shell loop of
// `git status --porcelain=v2 --branch`, and one request beside one such git process.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support.h"
#include "core/json/strict.h"
#include "core/listing/light.h"
#include "core/state/storage.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/startup/startup.h"

namespace fs = std::filesystem;
namespace proc = platform::process;

namespace {

constexpr int kListed = 100;
constexpr int kStatus = 50;

// A clone with a few hundred files and 100 linked worktrees, the first 50 with changes; registered
// as "bench" in a private state.yaml.
struct Fixture {
  fs::path root, clone;
  std::vector<fs::path> worktrees;

  Fixture() {
    root = bench::private_root("korvane-listing-bench");
    ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    bench::seed_origin(root / "seed", root / "origin.git", 20, 25);
    clone = root / "clone";
    bench::run_or_die("git", {"clone", "-q", (root / "origin.git").string(), clone.string()});
    for (int i = 0; i < kListed; ++i) {
      fs::path wt = root / "wt" / ("feature-" + std::to_string(i));
      bench::run_or_die("git", {"-C", clone.string(), "worktree", "add", "-q", "-b", "feature-" + std::to_string(i), wt.string()});
      if (i < kStatus) {
        bench::write_file(wt / "dir0" / "file0.txt", "changed\n");
        bench::write_file(wt / ("new-" + std::to_string(i) + ".txt"), "new\n");
      }
      worktrees.push_back(wt);
    }
    state::AppState s;
    state::RepoEntry repo;
    repo.name = "bench";
    repo.path = clone;
    s.repos.push_back(repo);
    if (!state::write_state_file(state::state_path().value(), s)) std::exit(1);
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

void light_listing() {
  auto list = listing::list_worktrees_light("bench", fixture().clone);
  if (!list || list->size() != kListed + 1) std::abort();
}

void list_and_log_loop() {
  bench::run_shell(
      "git -C \"$1\" worktree list --porcelain | sed -n 's/^worktree //p' | "
      "while read -r wt; do git -C \"$wt\" log -1 >/dev/null; done",
      {fixture().clone});
}

// The first `count` worktrees' requests at once through the command table; returns when all are answered.
void status_through_commands(app::App& application, int count = kStatus) {
  auto& f = fixture();
  std::mutex m;
  std::condition_variable cv;
  int left = count;
  bool failed = false;
  for (int i = 0; i < count; ++i) {
    app::Invocation inv;
    inv.name = "get_worktree_status_cmd";
    inv.args = *json_strict::from_value(nlohmann::json{{"repoName", "bench"}, {"worktreePath", f.worktrees[i].string()}});
    inv.respond = [&](app::Reply r) {
      std::lock_guard lk(m);
      failed |= !r.ok;
      if (--left == 0) cv.notify_one();
    };
    app::dispatch_command(application, std::move(inv));
  }
  std::unique_lock lk(m);
  cv.wait(lk, [&] { return left == 0; });
  if (failed) std::abort();
}

void status_loop() {
  auto& f = fixture();
  bench::run_shell("for wt in \"$@\"; do git -C \"$wt\" status --porcelain=v2 --branch >/dev/null; done",
            std::vector<fs::path>(f.worktrees.begin(), f.worktrees.begin() + kStatus));
}

void BM_LightListing100(benchmark::State& state) {
  fixture();
  for (auto _ : state) light_listing();
}

void BM_WorktreeListAndLogShellLoop100(benchmark::State& state) {
  fixture();
  for (auto _ : state) list_and_log_loop();
}

// Both in each iteration, alternating, so that load on the machine hits both alike.
void BM_LightListingToShellRatio(benchmark::State& state) {
  fixture();
  bench::compare(state, {"listing", bench::always(light_listing)}, {"loop", bench::always(list_and_log_loop)},
                 bench::Figure::speedup);
}

void BM_StatusCommands50(benchmark::State& state) {
  fixture();
  app::App application([](std::string_view, const std::string&) {});
  app::register_shared_objects(application);
  for (auto _ : state) status_through_commands(application);
}

void BM_StatusShellLoop50(benchmark::State& state) {
  fixture();
  for (auto _ : state) status_loop();
}

void BM_StatusCommandsToShellRatio(benchmark::State& state) {
  fixture();
  app::App application([](std::string_view, const std::string&) {});
  app::register_shared_objects(application);
  bench::compare(state, {"commands", bench::always([&] { status_through_commands(application); })},
                 {"loop", bench::always(status_loop)}, bench::Figure::speedup);
}

// One request beside one git process on the same changed worktree.
void BM_OneStatusCommandToGit(benchmark::State& state) {
  fixture();
  app::App application([](std::string_view, const std::string&) {});
  app::register_shared_objects(application);
  const std::string worktree = fixture().worktrees.front().string();
  bench::compare(state, {"command", bench::always([&] { status_through_commands(application, 1); })},
                 {"git", bench::always([&] {
                    bench::run_or_die("git", {"-C", worktree, "status", "--porcelain=v2", "--branch"});
                  })},
                 bench::Figure::speedup);
}

}  // namespace

BENCHMARK(BM_LightListing100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WorktreeListAndLogShellLoop100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LightListingToShellRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_StatusCommands50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatusShellLoop50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StatusCommandsToShellRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_OneStatusCommandToGit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
