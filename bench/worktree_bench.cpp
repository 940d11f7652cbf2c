// Twenty worktrees of one repository created one after another: through the engine's creation
// (resolution, case-twin guard, events) and through the create-worktree task of the command table
// (creation, base record, settings), each beside the same `git worktree add` commands run from a
// shell script. The steps the engine adds around git are measured on their own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/worktrees/create.h"
#include "core/worktrees/base_branch.h"
#include "core/engine/case_twins.h"
#include "core/json/strict.h"
#include "core/state/storage.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/startup/startup.h"
#include "bench/support.h"

namespace {

namespace fs = std::filesystem;
using worktrees::ApplyPlan;
using engine::BranchAction;

constexpr int kWorktrees = 20;
constexpr int kFiles = 400;

int sh(const std::string& command) { return std::system(command.c_str()); }

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// A clone of a bare origin whose main holds kFiles files in a few folders; git's configuration is
// private to the run.
class Fixture {
 public:
  Fixture() : root_(fs::temp_directory_path() / ("worktree-bench-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "seed");
    std::ofstream(root_ / "gitconfig") << "[user]\n\tname = Bench\n\temail = bench@example.invalid\n"
                                       << "[init]\n\tdefaultBranch = main\n";
    ::setenv("GIT_CONFIG_GLOBAL", (root_ / "gitconfig").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    for (int i = 0; i < kFiles; ++i) {
      fs::path f = root_ / "seed" / ("dir" + std::to_string(i % 8)) / ("file" + std::to_string(i) + ".txt");
      fs::create_directories(f.parent_path());
      std::ofstream(f) << "line " << i << "\n" << std::string(512, 'x') << "\n";
    }
    ok_ = sh("cd " + q(root_ / "seed") + " && git init -q -b main && git add -A && git commit -q -m seed && " +
             "git clone -q --bare . " + q(root_ / "origin.git") + " && git clone -q " + q(root_ / "origin.git") +
             " " + q(clone()) + " && git -C " + q(clone()) + " pack-refs --all") == 0;
    state::AppState registered;
    state::RepoEntry repo;
    repo.name = "clone";
    repo.path = clone();
    registered.repos.push_back(repo);
    ok_ = ok_ && state::write_state_file(state::state_path().value(), registered).has_value();
    std::ofstream script(root_ / "create.sh");
    script << "#!/bin/sh\nset -e\n";
    for (int i = 0; i < kWorktrees; ++i)
      script << "git -C " << q(clone()) << " worktree add -b " << branch(i) << " --no-track " << q(dest(i))
             << " origin/main\n";
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  bool ok() const { return ok_; }
  fs::path clone() const { return root_ / "clone"; }
  fs::path worktrees() const { return root_ / "wt"; }
  fs::path dest(int i) const { return worktrees() / ("w" + std::to_string(i)); }
  static std::string branch(int i) { return "b" + std::to_string(i); }
  std::string script() const { return "sh " + q(root_ / "create.sh") + " > /dev/null 2>&1"; }

  ApplyPlan plan(int i) const {
    return ApplyPlan{.repo_path = clone(),
                     .repo_name = "clone",
                     .branch_action = BranchAction::create_new(branch(i), "main"),
                     .fetch_first = false,
                     .worktree_root = worktrees(),
                     .worktree_alias = "w" + std::to_string(i),
                     .work_root = root_,
                     .divergence_resolution = std::nullopt};
  }

  // Back to no worktrees and no b* branches.
  bool reset() const {
    std::error_code ec;
    fs::remove_all(worktrees(), ec);
    std::string cmd = "git -C " + q(clone()) + " worktree prune && git -C " + q(clone()) +
                      " for-each-ref --format='%(refname:short)' 'refs/heads/b*' | xargs -r git -C " + q(clone()) +
                      " branch -q -D";
    return sh(cmd) == 0;
  }

 private:
  fs::path root_;
  bool ok_ = false;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_EngineCreate20(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok()) return state.SkipWithError("fixture");
  for (auto _ : state) {
    state.PauseTiming();
    if (!f.reset()) return state.SkipWithError("reset");
    state.ResumeTiming();
    for (int i = 0; i < kWorktrees; ++i) {
      std::vector<nlohmann::json> events;
      auto out = worktrees::create_worktree(
          f.plan(i), [&](const worktrees::StepEvent& e) { events.push_back(worktrees::to_value(e)); });
      if (!out) return state.SkipWithError(errors::fmt_core_error(out.error()).c_str());
    }
  }
}

void BM_ShellScriptCreate20(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok()) return state.SkipWithError("fixture");
  for (auto _ : state) {
    state.PauseTiming();
    if (!f.reset()) return state.SkipWithError("reset");
    state.ResumeTiming();
    if (sh(f.script()) != 0) return state.SkipWithError("script");
  }
}

// Both in each iteration, in turn, so that load on the machine hits both alike; "overhead" is the
// engine's time over the script's, less one (under 0.3 is the target).
void BM_EngineToShellCreateRatio(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok()) return state.SkipWithError("fixture");
  auto reset = [&] { return f.reset(); };
  auto engine_create_all = [&] {
    bool failed = false;
    for (int i = 0; i < kWorktrees && !failed; ++i)
      failed = !worktrees::create_worktree(f.plan(i), [](const worktrees::StepEvent& e) {
        benchmark::DoNotOptimize(worktrees::to_value(e));
      });
    return !failed;
  };
  bench::compare(state, {"engine", engine_create_all, "engine", reset, "reset"},
                 {"script", [&] { return sh(f.script()) == 0; }, "script", reset, "reset"}, bench::Figure::overhead);
}

// The 20 creations as the window asks for them: start_create_worktree_task through the command
// table, all sent at once (the repository's lock runs them one after another); a round ends when
// every task has ended.
class TaskCreator {
 public:
  TaskCreator() : app_([this](std::string_view name, const std::string& payload) { on_event(name, payload); }) {
    app::register_shared_objects(app_);
  }

  bool create_all(const Fixture& f) {
    {
      std::lock_guard lk(m_);
      ended_ = failed_ = 0;
    }
    for (int i = 0; i < kWorktrees; ++i) {
      const ApplyPlan p = f.plan(i);
      const nlohmann::json action = {
          {"mode", "create_new"}, {"branch", p.branch_action.branch}, {"base", p.branch_action.base}};
      const nlohmann::json plan = {{"repo_path", p.repo_path.string()},
                                   {"repo_name", p.repo_name},
                                   {"branch_action", action},
                                   {"fetch_first", false},
                                   {"worktree_root", p.worktree_root.string()},
                                   {"worktree_alias", p.worktree_alias},
                                   {"work_root", p.work_root.string()}};
      app::Invocation inv;
      inv.name = "start_create_worktree_task";
      inv.args = *json_strict::from_value(nlohmann::json{{"plan", plan}, {"appearance", nullptr}});
      inv.respond = [this](app::Reply r) {
        if (r.ok) return;
        std::lock_guard lk(m_);
        ++failed_;
        ++ended_;
        cv_.notify_one();
      };
      app::dispatch_command(app_, std::move(inv));
    }
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return ended_ == kWorktrees; });
    return failed_ == 0;
  }

 private:
  void on_event(std::string_view name, const std::string& payload) {
    if (name != "task-update") return;
    const auto update = nlohmann::json::parse(payload, nullptr, false);
    const std::string status = update.is_object() ? update.value("status", "") : "";
    if (status != "completed" && status != "failed" && status != "cancelled") return;
    std::lock_guard lk(m_);
    failed_ += status != "completed";
    ++ended_;
    cv_.notify_one();
  }

  std::mutex m_;
  std::condition_variable cv_;
  int ended_ = 0, failed_ = 0;
  app::App app_;  // last: its tasks report into the members above until it is gone
};

// "ratio" is the tasks' time over the script's (under 1.3 is the target).
void BM_CreateTaskToShellRatio(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.ok()) return state.SkipWithError("fixture");
  TaskCreator tasks;
  auto reset = [&] { return f.reset(); };
  bench::compare(state, {"tasks", [&] { return tasks.create_all(f); }, "tasks", reset, "reset"},
                 {"script", [&] { return sh(f.script()) == 0; }, "script", reset, "reset"});
}

// The steps the engine adds around `git worktree add`, each for 20 creations.
void BM_Part_PackRemoteRefs20(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state)
    for (int i = 0; i < kWorktrees; ++i) benchmark::DoNotOptimize(engine::case_twins::pack_remote_refs(f.clone()));
}

void BM_Part_ResolveAndGuard20(benchmark::State& state) {
  Fixture& f = fixture();
  f.reset();
  for (auto _ : state) {
    for (int i = 0; i < kWorktrees; ++i) {
      const ApplyPlan p = f.plan(i);
      benchmark::DoNotOptimize(worktrees::describe_worktree_add(p, f.dest(i)));
      benchmark::DoNotOptimize(worktrees::guard_case_twins(p));
      benchmark::DoNotOptimize(worktrees::resolve_base_branch(p, f.dest(i)));
    }
  }
}

BENCHMARK(BM_EngineCreate20)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_ShellScriptCreate20)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_EngineToShellCreateRatio)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_CreateTaskToShellRatio)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_Part_PackRemoteRefs20)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_Part_ResolveAndGuard20)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
