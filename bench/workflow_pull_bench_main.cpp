// Built as its own program (korvane_workflow_pull_bench), linked with the desktop library.
// The pull of a workflow of three and of ten repositories with fast_forward_only, each worktree one
// base commit behind origin with one modified file, timed from the task's start command to its end,
// beside a shell script that runs `git stash push -u`, `git fetch origin main`, `git merge --ff-only
// origin/main` and `git stash pop` in each worktree.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/workflow_task_bench.h"
#include "desktop/startup/startup.h"

namespace {

namespace fs = std::filesystem;
using bench::quoted;

std::string head_of(const fs::path& wt) {
  FILE* p = ::popen(("git -C " + quoted(wt) + " rev-parse HEAD").c_str(), "r");
  char buf[128] = {};
  const bool read = p && std::fgets(buf, sizeof buf, p);
  if (p) ::pclose(p);
  std::string sha = read ? buf : "";
  while (!sha.empty() && (sha.back() == '\n' || sha.back() == '\r')) sha.pop_back();
  return sha;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Fixture {
 public:
  explicit Fixture(int repos) : r_("workflow-pull-bench") {
    workflows::WorkflowManifest m = bench::WorkflowBenchRoot::manifest(repos);
    std::string reset = "#!/bin/sh\nset -e\n", pull = "#!/bin/sh\nset -e\n";
    for (int i = 0; i < repos; ++i) {
      const fs::path seed = r_.root() / ("seed" + std::to_string(i));
      const fs::path origin = r_.root() / ("origin" + std::to_string(i) + ".git");
      bench::seed_origin(seed, origin, 4, 25);
      bench::run_or_die("git", {"clone", "-q", origin.string(), r_.repo(i).string()});
      const fs::path wt = r_.folder() / r_.dir(i);
      bench::run_or_die("git", {"-C", r_.repo(i).string(), "worktree", "add", "-q", "-b", m.repos[i].branch, wt.string(),
                                "origin/main"});
      const std::string start = head_of(wt);
      // One base commit ahead on origin; each round starts from the commit before it, on the branch
      // and on origin/main (packed, as a previous pull leaves it), with one modified file.
      bench::write_file(seed / "dir0" / "base.txt", "new base\n");
      bench::run_or_die("git", {"-C", seed.string(), "add", "-A"});
      bench::run_or_die("git", {"-C", seed.string(), "commit", "-q", "-m", "base"});
      bench::run_or_die("git", {"-C", seed.string(), "push", "-q", origin.string(), "main"});
      m.repos[i].main_repo_path = r_.repo(i);
      const std::string g = "git -C " + quoted(wt) + " ";
      reset += g + "stash clear\n" + g + "reset -q --hard " + start + "\n" + g + "update-ref refs/remotes/origin/main " +
               start + "\n" + g + "pack-refs --all\nprintf 'changed\\n' > " + quoted(wt / "dir1" / "file3.txt") + "\n";
      pull += g + "stash push -q -u\n" + g + "fetch -q origin main\n" + g + "merge -q --ff-only origin/main\n" + g +
              "stash pop -q\n";
      worktrees_.push_back(wt);
    }
    ok_ = r_.ok() && workflows::write_workflow_manifest(r_.folder(), m).has_value();
    bench::write_file(r_.root() / "reset.sh", reset);
    bench::write_file(r_.root() / "pull.sh", pull);
  }
  bool ok() const { return ok_; }
  bool reset() const { return sh("reset.sh"); }
  bool script() const { return sh("pull.sh") && pulled(); }
  // Every worktree holds the base commit and its modified file.
  bool pulled() const {
    for (const fs::path& wt : worktrees_)
      if (!fs::exists(wt / "dir0" / "base.txt") || read_text(wt / "dir1" / "file3.txt") != "changed\n") return false;
    return true;
  }

 private:
  bool sh(const char* script) const {
    return std::system(("sh " + quoted(r_.root() / script) + " > /dev/null 2>&1").c_str()) == 0;
  }
  bench::WorkflowBenchRoot r_;
  bool ok_ = false;
  std::vector<fs::path> worktrees_;
};

// Each size gets a work root of its own, gone with its benchmark.
void BM_WorkflowPullTaskToScript(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  if (!f.ok()) return state.SkipWithError("fixture");
  app::App a([](std::string_view, const std::string&) {});
  app::register_shared_objects(a);
  auto reset = [&] { return f.reset(); };
  auto pull = [&] {
    return bench::run_task_command(a, "start_workflow_pull_task",
                                   R"({"slug":"wf","strategy":"fast_forward_only","repoNames":[]})") &&
           f.pulled();
  };
  bench::compare(state, {"task", pull, "pull", reset, "reset"}, {"script", [&] { return f.script(); }, "script", reset, "reset"});
}

BENCHMARK(BM_WorkflowPullTaskToScript)->Arg(3)->Arg(10)->ArgName("repos")->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
