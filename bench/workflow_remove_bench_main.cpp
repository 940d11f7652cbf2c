// Built as its own program (korvane_workflow_remove_bench), linked with the desktop library.
// The removal of a workflow of eight repositories, each worktree holding an ignored folder of
// 10,000 files and a branch the workflow created, timed from the task's start command to its end
// (no Tralvex configuration), beside a shell script that runs the same `git worktree remove
// --force` and `git branch -D` per repository and `rm -rf` of the workflow folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "bench/workflow_task_bench.h"
#include "core/json/strict.h"
#include "core/state/storage.h"
#include "core/workflows/manifest.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/task_start.h"
#include "desktop/startup/startup.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRepos = 8;
constexpr int kIgnoredFiles = 10'000;

std::string q(const fs::path& p) { return bench::quoted(p); }

class Fixture {
 public:
  Fixture() : r_("workflow-remove-bench") {
    for (int i = 0; i < kRepos; ++i) {
      const fs::path repo = r_.repo(i);
      bench::write_file(repo / ".gitignore", "build/\n");
      bench::write_file(repo / "README.md", "bench\n");
      bench::run_or_die("git", {"init", "-q", "-b", "main", repo.string()});
      bench::run_or_die("git", {"-C", repo.string(), "add", "-A"});
      bench::run_or_die("git", {"-C", repo.string(), "commit", "-q", "-m", "seed"});
    }
    std::string script = "#!/bin/sh\nset -e\n";
    for (int i = 0; i < kRepos; ++i)
      script += "git -C " + q(r_.repo(i)) + " worktree remove --force " + q(folder() / r_.dir(i)) + "\ngit -C " +
                q(r_.repo(i)) + " branch -D -q wf-" + std::to_string(i) + "\n";
    script += "rm -rf " + q(folder()) + "\n";
    bench::write_file(r_.root() / "remove.sh", script);
  }
  bool ok() const { return r_.ok(); }
  fs::path folder() const { return r_.folder(); }
  std::string script() const { return "sh " + q(r_.root() / "remove.sh") + " > /dev/null 2>&1"; }

  // The workflow again: eight created worktrees with their ignored build/ folders and workflow.json.
  bool prepare() const {
    std::error_code ec;
    fs::remove_all(folder(), ec);
    workflows::WorkflowManifest m = bench::WorkflowBenchRoot::manifest(kRepos);
    for (int i = 0; i < kRepos; ++i) {
      const std::string& branch = m.repos[i].branch;
      m.repos[i].main_repo_path = r_.repo(i);
      if (std::system(("git -C " + q(r_.repo(i)) + " worktree prune && git -C " + q(r_.repo(i)) + " branch -D -q " +
                       branch + " > /dev/null 2>&1; git -C " + q(r_.repo(i)) + " worktree add -q -b " + branch + " " +
                       q(folder() / r_.dir(i)) + " > /dev/null 2>&1")
                          .c_str()) != 0)
        return false;
      for (int d = 0; d < 100; ++d) {
        const fs::path sub = folder() / r_.dir(i) / "build" / ("d" + std::to_string(d));
        fs::create_directories(sub);
        for (int f = 0; f < kIgnoredFiles / 100; ++f) std::ofstream(sub / ("o" + std::to_string(f) + ".o")) << "obj";
      }
    }
    if (!workflows::write_workflow_manifest(folder(), m)) return false;
    ::sync();
    return true;
  }

 private:
  bench::WorkflowBenchRoot r_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// start_workflow_remove_task through the command table, then waits for the task's end.
bool remove_through_task(app::App& a) {
  return bench::run_task_command(
             a, "start_workflow_remove_task",
             R"({"slug":"wf","force":true,"deleteBranches":true,"deleteSessions":false,"repoNames":[],"branchRepoPaths":[],"allBranches":true})") &&
         !fs::exists(fixture().folder());
}

void BM_WorkflowRemoveTaskToScript(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok()) return state.SkipWithError("fixture");
  app::App a([](std::string_view, const std::string&) {});
  app::register_shared_objects(a);
  auto prepare = [&] { return f.prepare(); };
  bench::compare(state, {"task", [&] { return remove_through_task(a); }, "removal", prepare, "prepare"},
                 {"script", [&] { return std::system(f.script().c_str()) == 0; }, "script", prepare, "prepare"});
}

BENCHMARK(BM_WorkflowRemoveTaskToScript)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
