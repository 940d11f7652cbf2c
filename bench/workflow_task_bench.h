// What the benchmarks of workflow tasks share: a work root of their own with a data folder and no
// Tralvex link, the ready workflow "wf" they work on, and a task run from its start command to its
// end through the command table.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support.h"
#include "core/json/strict.h"
#include "core/state/storage.h"
#include "core/workflows/manifest.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/task_start.h"

namespace bench {

inline std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A private root whose "work" folder is the work root of the settings in its "local" data folder.
class WorkflowBenchRoot {
 public:
  explicit WorkflowBenchRoot(const std::string& tag) : root_(private_root(tag)) {
    ::setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    for (const char* v : {"KORVANE_TRALVEX_CONFIG_DIR", "APPDATA", "XDG_CONFIG_HOME"}) ::unsetenv(v);
    state::AppState s;
    s.root = work();
    ok_ = state::write_state_file(state::state_path().value(), s).has_value();
  }
  ~WorkflowBenchRoot() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  WorkflowBenchRoot(const WorkflowBenchRoot&) = delete;
  WorkflowBenchRoot& operator=(const WorkflowBenchRoot&) = delete;

  bool ok() const { return ok_; }
  const fs::path& root() const { return root_; }
  fs::path work() const { return root_ / "work"; }
  fs::path repo(int i) const { return work() / ("r" + std::to_string(i)); }
  fs::path folder() const { return work() / "workflows" / "wf"; }
  static std::string dir(int i) { return "r" + std::to_string(i); }

  // The ready manifest of "wf" with one created worktree "r<i>" on branch "wf-<i>" per repository.
  static workflows::WorkflowManifest manifest(int repos) {
    workflows::WorkflowManifest m;
    m.name = "Bench";
    m.slug = "wf";
    m.type_id = "t";
    m.status = workflows::WorkflowStatus::Ready;
    m.docs_dir = "docs";
    for (int i = 0; i < repos; ++i)
      m.repos.push_back({.name = dir(i), .main_repo_path = {}, .dir = dir(i), .branch = "wf-" + std::to_string(i),
                         .base_branch = "main", .created = true, .origin = workflows::WorkflowRepoOrigin::Created});
    return m;
  }

 private:
  fs::path root_;
  bool ok_ = false;
};

// The start command through the command table, then a wait until no task is active.
inline bool run_task_command(app::App& a, std::string_view name, std::string_view args_json) {
  auto args = json_strict::parse(args_json);
  if (!args) return false;
  std::promise<app::Reply> answered;
  app::Invocation inv;
  inv.name = std::string(name);
  inv.args = std::move(*args);
  inv.respond = [&answered](app::Reply r) { answered.set_value(std::move(r)); };
  if (!app::dispatch_command(a, std::move(inv))) return false;
  if (!answered.get_future().get().ok) return false;
  while (app::active_task_count(a) > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return true;
}

}  // namespace bench
