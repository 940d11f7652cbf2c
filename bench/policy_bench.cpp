// The readiness check of the policy feature over a clone with twenty linked worktrees, beside a
// shell script that runs the same git command lines in the same order.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/policy_overrides/outcome.h"
#include "core/policy_overrides/registrations.h"
#include "core/policy_overrides/worktree_check.h"
#include "bench/support.h"

namespace {

namespace fs = std::filesystem;
namespace po = policy_overrides;

constexpr int kWorktrees = 20;

struct Fixture {
  fs::path root = fs::canonical(bench::private_root("policy-bench"));
  fs::path clone = root / "clone";
  std::vector<po::WorktreeRegistration> worktrees;
  std::string script;

  Fixture() {
    bench::seed_origin(root / "seed", root / "origin.git", 8, 50);
    bench::run_or_die("git", {"clone", "-q", (root / "origin.git").string(), clone.string()});
    for (std::string_view f : po::kProtectedFiles) bench::write_file(clone / f, "{}\n");
    bench::run_or_die("git", {"-C", clone.string(), "add", "-A"});
    bench::run_or_die("git", {"-C", clone.string(), "commit", "-q", "-m", "policy files"});
    for (int i = 0; i < kWorktrees; ++i) {
      const std::string name = "wt" + std::to_string(i);
      bench::run_or_die("git", {"-C", clone.string(), "worktree", "add", "-q", "-b", name, (root / name).string()});
    }
    auto listed = po::list_worktree_registrations(clone, fs::canonical(clone / ".git"));
    if (!listed || listed->reason || listed->worktrees.size() != kWorktrees + 1) std::abort();
    worktrees = std::move(listed->worktrees);
    // The command lines the check runs for a worktree without a record, in its order.
    script = "export LC_ALL=C\nfor w in \"$@\"; do\n"
             "  git -C \"$w\" ls-files --unmerged -z\n"
             "  git -C \"$w\" ls-files -v -z\n"
             "  for f in";
    for (std::string_view f : po::kProtectedFiles) script += " " + std::string(f);
    script += "; do\n"
              "    git -C \"$w\" ls-files --error-unmatch -- \"$w/$f\"\n"
              "    git -C \"$w\" --no-optional-locks -c core.fsmonitor=false status --porcelain=v1 -z "
              "--untracked-files=all -- \"$w/$f\"\n"
              "  done\ndone\n";
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_PolicyCheckWorktreesToShellRatio(benchmark::State& state) {
  Fixture f;
  std::vector<fs::path> paths;
  for (const auto& w : f.worktrees) paths.push_back(w.path);
  bench::compare(state,
                 {.name = "check_worktrees",
                  .round = [&] {
                    auto found = po::check_worktrees(f.worktrees, nullptr);
                    return found.has_value() && !found->has_value();
                  },
                  .round_error = "check_worktrees failed or found something"},
                 {.name = "git_script", .round = bench::always([&] { bench::run_shell(f.script, paths); })});
}

BENCHMARK(BM_PolicyCheckWorktreesToShellRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
