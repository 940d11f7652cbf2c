// Built as its own program (korvane_policy_reconcile_bench), with the desktop layer: one reconcile
// pass, from the request to the task's last status event, over 100 registered clones whose origin
// is not the policy origin (every one is left alone), beside a shell loop of
// `git -C <clone> config --get-all remote.origin.url` over the same clones.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench/support.h"
#include "core/state/storage.h"
#include "desktop/host/app.h"
#include "desktop/policy_overrides/request_reconcile.h"
#include "desktop/startup/startup.h"

namespace {

namespace fs = std::filesystem;

constexpr int kClones = 100;

struct Fixture {
  fs::path root = fs::canonical(bench::private_root("policy-reconcile-bench"));
  std::vector<fs::path> clones;

  Fixture() {
    ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    ::setenv("KORVANE_POLICY_ORIGIN_URL", "https://example.invalid/policy/origin.git", 1);
    state::AppState s = state::default_app_state();
    for (int i = 0; i < kClones; ++i) {
      const fs::path clone = root / ("clone-" + std::to_string(i));
      bench::run_or_die("git", {"init", "-q", clone.string()});
      bench::run_or_die("git", {"-C", clone.string(), "remote", "add", "origin",
                                "https://example.invalid/team/repo-" + std::to_string(i) + ".git"});
      clones.push_back(clone);
      state::RepoEntry e;
      e.name = "repo-" + std::to_string(i);
      e.path = clone;
      s.repos.push_back(std::move(e));
    }
    fs::create_directories(root / "local" / "KorvaneManager");
    if (!state::write_state_file(root / "local" / "KorvaneManager" / "state.yaml", s)) std::abort();
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Counts the status records that end a reconcile task (checking false).
struct TaskEnds {
  std::mutex mu;
  std::condition_variable cv;
  int ended = 0;
  void seen(const std::string& payload) {
    if (payload.find("\"checking\":false") == std::string::npos) return;
    std::lock_guard lk(mu);
    ++ended;
    cv.notify_all();
  }
  bool wait_beyond(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(60), [&] { return ended > n; });
  }
  int count() {
    std::lock_guard lk(mu);
    return ended;
  }
};

void BM_PolicyReconcilePassToGitConfigLoop(benchmark::State& state) {
  Fixture f;
  TaskEnds ends;
  app::App application([&](std::string_view name, const std::string& payload) {
    if (name == "policy-overrides-status") ends.seen(payload);
  });
  app::register_shared_objects(application);
  const std::string script = "for c in \"$@\"; do git -C \"$c\" config --get-all remote.origin.url; done\n";
  bench::compare(state,
                 {.name = "reconcile_pass",
                  .round = [&] {
                    const int before = ends.count();
                    app::policy_overrides::request_reconcile(application);
                    return ends.wait_beyond(before);
                  },
                  .round_error = "the reconcile task did not end"},
                 {.name = "git_config_loop", .round = bench::always([&] { bench::run_shell(script, f.clones); })},
                 bench::Figure::speedup);
}

BENCHMARK(BM_PolicyReconcilePassToGitConfigLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
