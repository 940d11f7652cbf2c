// Built as its own program (korvane_workflow_bench), linked with the core only.
// The creation of a workflow of ten repositories through the engine (validation, folders, draft and
// final workflow.json, ten worktrees, the Tralvex registrations) beside a shell script that runs the
// same ten `git worktree add` commands, makes the same folders and writes the same manifest. A
// stand-in for Tralvex answers every target request as soon as it sees it; the engine's time spent
// in the registration steps (bounded by the exchange's poll interval) is reported apart.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support.h"
#include "core/files/whole_file.h"
#include "core/workflows/create.h"
#include "core/workflows/manifest.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRepos = 10;
constexpr int kDirs = 8, kFiles = 50;

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Answers each target request in <config>/target-requests with "registered", then drops it.
class AnsweringTralvex {
 public:
  explicit AnsweringTralvex(fs::path config) : dir_(std::move(config) / "target-requests") {
    thread_ = std::thread([this] {
      while (!stop_) {
        answer_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~AnsweringTralvex() {
    stop_ = true;
    thread_.join();
  }

 private:
  void answer_all() {
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.ends_with(".json") || name.ends_with(".done.json")) continue;
      const std::string id = name.substr(0, name.size() - 5);
      const fs::path tmp = dir_ / (id + ".answer.tmp");
      std::ofstream(tmp) << nlohmann::json{{"version", 1}, {"id", id}, {"status", "registered"}}.dump();
      std::error_code ignored;
      fs::rename(tmp, dir_ / (id + ".done.json"), ignored);
      fs::remove(it->path(), ignored);
    }
  }
  fs::path dir_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Fixture {
 public:
  Fixture() : root_(bench::private_root("workflow-create-bench")) {
    for (int i = 0; i < kRepos; ++i) {
      const std::string n = "r" + std::to_string(i);
      bench::seed_origin(root_ / "seeds" / n, root_ / "origins" / (n + ".git"), kDirs, kFiles);
      bench::run_or_die("git", {"clone", "-q", (root_ / "origins" / (n + ".git")).string(), repo(i).string()});
      bench::run_or_die("git", {"-C", repo(i).string(), "pack-refs", "--all"});
    }
    config_.config_dir = root_ / "tralvex";
    fs::create_directories(config_.config_dir);
    // The script writes the manifest the engine writes, with the engine's own serialiser.
    workflows::WorkflowManifest m;
    m.name = m.slug = "wf";
    m.type_id = "feature";
    m.type_name = "Funcionalidad";
    m.context = "ctx";
    m.created_at = "2026-01-01T00:00:00Z";
    m.created_by = std::string(workflows::kCreatedBy);
    m.status = workflows::WorkflowStatus::Ready;
    m.docs_dir = "docs";
    m.tralvex = {true, std::nullopt, false, true};
    for (const auto& r : plan().repos) m.repos.push_back(workflows::create::repo_entry_from_plan(r));
    if (!files::write_atomic(root_ / "manifest.json", workflows::serialize_manifest(m).value(), {})) std::abort();
    std::ofstream script(root_ / "create.sh");
    const fs::path wf = root_ / "script" / "wf";
    script << "#!/bin/sh\nset -e\nmkdir -p " << q(wf / "docs" / "scripts") << " " << q(wf / "docs" / "diagrams") << "\n";
    for (int i = 0; i < kRepos; ++i)
      script << "git -C " << q(repo(i)) << " worktree add -q -b feat --no-track " << q(wf / ("r" + std::to_string(i)))
             << " origin/main\n";
    script << "cp " << q(root_ / "manifest.json") << " " << q(wf / "workflow.json") << "\n";
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path repo(int i) const { return root_ / "repos" / ("r" + std::to_string(i)); }
  const tralvex_release::TralvexConfig& config() const { return config_; }
  const fs::path& root() const { return root_; }
  workflows::WorkflowCreatePlan plan() const {
    workflows::WorkflowCreatePlan p{.name = "wf", .slug = "wf", .type_id = "feature", .type_name = "Funcionalidad",
                                    .context = "ctx", .workflows_root = root_ / "workflows", .work_root = root_,
                                    .repos = {}};
    for (int i = 0; i < kRepos; ++i)
      p.repos.push_back({.repo_name = "r" + std::to_string(i), .main_repo_path = repo(i), .dir = std::nullopt,
                         .mode = workflows::RepoModeCreate{engine::BranchAction::create_new("feat", "main"), false,
                                                           std::nullopt}});
    return p;
  }
  std::string script() const { return "sh " + q(root_ / "create.sh") + " > /dev/null 2>&1"; }

  // No workflow folders, no worktrees but the clones, no branch feat.
  bool reset() const {
    std::error_code ec;
    fs::remove_all(root_ / "workflows", ec);
    fs::remove_all(root_ / "script", ec);
    std::string cmd = "true";
    for (int i = 0; i < kRepos; ++i)
      cmd += " && git -C " + q(repo(i)) + " worktree prune && (git -C " + q(repo(i)) + " branch -q -D feat 2>/dev/null || true)";
    return std::system(cmd.c_str()) == 0;
  }

 private:
  fs::path root_;
  tralvex_release::TralvexConfig config_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// "overhead" is the engine's time over the script's, less one; "overhead_without_waits" leaves out
// the time of the registration steps, which wait for Tralvex's answers (target: under 0.3).
void BM_WorkflowCreate10ToShell(benchmark::State& state) {
  Fixture& f = fixture();
  AnsweringTralvex tralvex(f.config().config_dir);
  const workflows::WorkflowCreatePlan plan = f.plan();
  double waits = 0;
  auto engine_round = [&] {
    Clock::time_point registering{};
    auto sink = [&](nlohmann::json e) {
      const std::string type = e.value("type", "");
      if (type == "step_started" && e.value("kind", "") == "register_root") registering = Clock::now();
      if (type == "step_completed" && e.value("idx", 0) == kRepos + 4)
        waits += std::chrono::duration<double>(Clock::now() - registering).count();
    };
    auto m = workflows::create::create_workflow(plan, workflows::kCreatedBy, f.config(), sink);
    return m.has_value() && !workflows::tralvex_pending(m->tralvex);
  };
  auto reset = [&] { return f.reset(); };
  bench::compare(state, {"engine", engine_round, "engine", reset, "reset"},
                 {"script", [&] { return std::system(f.script().c_str()) == 0; }, "script", reset, "reset"},
                 bench::Figure::overhead);
  const double n = static_cast<double>(state.iterations());
  const double engine_ms = state.counters["engine_ms"], script_ms = state.counters["script_ms"];
  const double waits_ms = waits * 1000 / n;
  state.counters["tralvex_wait_ms"] = benchmark::Counter(waits_ms);
  state.counters["overhead_without_waits"] = benchmark::Counter((engine_ms - waits_ms) / script_ms - 1);
}

BENCHMARK(BM_WorkflowCreate10ToShell)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
