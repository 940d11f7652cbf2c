// The policy feature over a clone with twenty linked worktrees: the readiness check beside a shell
// script that runs the same git command lines in the same order, and apply then restore beside a
// script that makes the same writes, configuration calls and re-applies without the checks.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <chrono>
#include <map>

#include "core/policy_overrides/apply.h"
#include "core/policy_overrides/fault_points.h"
#include "core/policy_overrides/outcome.h"
#include "core/policy_overrides/registrations.h"
#include "core/policy_overrides/worktree_check.h"
#include "bench/support.h"

namespace {

namespace fs = std::filesystem;
namespace po = policy_overrides;

constexpr int kWorktrees = 20;

// A clone of a seeded origin (`dirs` x `files` files) with the protected files committed and
// kWorktrees linked worktrees; answers its registrations, the main worktree first.
std::vector<po::WorktreeRegistration> policy_clone(const fs::path& root, int dirs, int files) {
  const fs::path clone = root / "clone";
  bench::seed_origin(root / "seed", root / "origin.git", dirs, files);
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
  return std::move(listed->worktrees);
}

struct Fixture {
  fs::path root = fs::canonical(bench::private_root("policy-bench"));
  std::vector<po::WorktreeRegistration> worktrees;
  std::string script;

  Fixture() {
    worktrees = policy_clone(root, 8, 50);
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

// 50,000 files in every worktree.
struct LargeFixture {
  fs::path root = fs::canonical(bench::private_root("policy-apply-bench"));
  fs::path clone = root / "clone";
  fs::path index = root / "policy-overrides-recovery.json";
  std::vector<fs::path> args;  // the common directory, then each worktree with its sparse-checkout file
  std::string script;

  LargeFixture() {
    const auto worktrees = policy_clone(root, 100, 500);
    args.push_back(fs::canonical(clone / ".git"));
    for (const auto& w : worktrees) {
      args.push_back(w.path);
      args.push_back(w.sparse_file);
    }
    // `git worktree add` leaves every entry's stat data to be checked on the next refresh; settle
    // them here so that the first round of either side does not pay for it.
    bench::run_shell("shift; while [ $# -gt 0 ]; do git -C \"$1\" update-index -q --refresh; shift 2; done", args);
    // The writes of both sequences in their order: a record rewrite wherever the policy records a
    // stage, the pattern files, the configuration and one re-apply per worktree.
    std::string managed;
    for (char ch : po::MANAGED_SPARSE_PATTERN) managed += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    script = "export LC_ALL=C\ncommon=$1; shift; main=$1\n"
             "rec() { printf '{}' > \"$common/r.tmp\" && mv \"$common/r.tmp\" \"$common/r.json\"; }\n"
             "rec; rec; rec\n"
             "set -- \"$@\"; all=\"$*\"\n"
             "walk() { step=$1; set -- $all; while [ $# -gt 0 ]; do w=$1; f=$2; shift 2; $step; done; }\n"
             "pattern() { mkdir -p \"${f%/*}\"; printf '" + managed + "' > \"$f\"; rec; }\n"
             "reapply() { git -C \"$w\" update-index -q --refresh; git -C \"$w\" sparse-checkout reapply; rec; }\n"
             "neutral() { rec; printf '/*\\n' > \"$f\"; git -C \"$w\" sparse-checkout reapply; rec; }\n"
             "clean() { rec; rm -f \"$f\"; rec; }\n"
             "walk pattern; rec\n"
             "git -C \"$main\" config --local --replace-all core.sparseCheckoutCone false\n"
             "git -C \"$main\" config --local --replace-all core.sparseCheckout true\n"
             "walk reapply; rec; rec\n"
             "walk neutral\n"
             "git -C \"$main\" config --local --unset-all core.sparseCheckout\n"
             "git -C \"$main\" config --local --unset-all core.sparseCheckoutCone\n"
             "walk clean; rec; rm -f \"$common/r.json\"\n";
  }
  ~LargeFixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Time between consecutive fault points, by the point that opens the stretch.
struct Stretches {
  using Clock = std::chrono::steady_clock;
  std::map<std::string, double> seconds;
  std::string last = "start";
  Clock::time_point at = Clock::now();
  void mark(std::string_view name) {
    const auto now = Clock::now();
    seconds[last] += std::chrono::duration<double>(now - at).count();
    last = std::string(name);
    at = now;
  }
};

void BM_PolicyApplyRestoreToShellRatio(benchmark::State& state) {
  LargeFixture f;
  Stretches stretches;
  po::set_fault_hook_for_tests([&](std::string_view name) { stretches.mark(name); });
  bench::compare(state,
                 {.name = "apply_restore",
                  .round = [&] {
                    stretches.mark("apply");
                    auto applied = po::apply_policy_overrides(f.clone, true, f.index);
                    stretches.mark("restore");
                    auto restored = po::apply_policy_overrides(f.clone, false, f.index);
                    stretches.mark("end");
                    return applied && applied->state == po::PolicyState::Applied && restored &&
                           restored->state == po::PolicyState::Inactive;
                  },
                  .round_error = "apply or restore did not finish"},
                 {.name = "write_script", .round = bench::always([&] { bench::run_shell(f.script, f.args); })});
  po::set_fault_hook_for_tests({});
  // Where the time goes: the stretches that opened at each kind of point, per round.
  const double rounds = static_cast<double>(state.iterations());
  for (const auto& [name, s] : stretches.seconds)
    if (name != "end" && name != "start") state.counters["after_" + name + "_ms"] = s * 1000 / rounds;
}

BENCHMARK(BM_PolicyApplyRestoreToShellRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
