// For tests of the workflow tasks: a work root with clones r0, r1, ..., registered in state.yaml, a
// fake Tralvex that answers every target request (its folder named by KORVANE_TRALVEX_CONFIG_DIR,
// with one workflow type "feature"), ready workflows made by the engine, and the application with
// its command table.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/state/storage.h"
#include "core/workflows/create.h"
#include "desktop/host/command_test_harness.h"
#include "tests/support/fake_tralvex.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace test {

inline constexpr const char* kWorkflowTypes = R"({"schema_version": 1, "types": [
  {"id": "feature", "context": "pagos", "name": "Funcionalidad", "description": "d", "version": 1,
   "suggested_repos": [{"name": "API", "origin_url": "u", "required": true, "default_base": "main"}]}]})";

// Unsets every variable the Tralvex configuration folder is found through.
struct NoTralvex {
  ScopedEnv a{"KORVANE_TRALVEX_CONFIG_DIR", nullptr}, b{"APPDATA", nullptr}, c{"XDG_CONFIG_HOME", nullptr},
      d{"HOME", nullptr};
};
// Unsets every variable the data folder is found through.
struct NoDataFolder {
  ScopedEnv a{"LOCALAPPDATA", nullptr}, b{"XDG_DATA_HOME", nullptr}, c{"HOME", nullptr};
};

struct WorkflowTaskBench {
  TempDir dir;
  std::filesystem::path root = dir.path() / "work";
  FakeTralvex fake;
  ScopedEnv tralvex_dir{"KORVANE_TRALVEX_CONFIG_DIR", fake.dir().c_str()};
  std::vector<std::unique_ptr<RemoteRepos>> repos;
  std::filesystem::path state_file;
  CommandHarness h;

  explicit WorkflowTaskBench(int n) {
    fake.add_target_rule({.kind = "register_target", .status = "registered"});
    fake.add_target_rule({.kind = "unregister_target", .status = "unregistered"});
    fake.write_workflow_types(kWorkflowTypes);
    std::vector<state::RepoEntry> entries;
    for (int i = 0; i < n; ++i) {
      repos.push_back(std::make_unique<RemoteRepos>(root / ("r" + std::to_string(i))));
      entries.push_back(repo_entry("r" + std::to_string(i), repo(i)));
    }
    state::AppState s;
    s.root = root;
    s.repos = entries;
    state_file = state::state_path().value();
    EXPECT_TRUE(state::write_state_file(state_file, s).has_value());
  }

  std::filesystem::path repo(int i) const { return repos[static_cast<std::size_t>(i)]->clone(); }
  std::filesystem::path folder(const std::string& slug) const { return root / "workflows" / slug; }

  static nlohmann::json create_new(const std::string& branch, const std::string& base = "main") {
    return {{"mode", "create"},
            {"branch_action", {{"mode", "create_new"}, {"branch", branch}, {"base", base}}},
            {"fetch_first", false}};
  }
  nlohmann::json repo_plan(int i, const nlohmann::json& mode, const std::string& dir = {}) const {
    nlohmann::json p = {{"repo_name", "r" + std::to_string(i)}, {"main_repo_path", repo(i).string()}, {"mode", mode}};
    if (!dir.empty()) p["dir"] = dir;
    return p;
  }
  // The client's values of type_name, context and both roots are never used.
  static nlohmann::json create_plan(const std::string& slug, nlohmann::json repos, const std::string& type = "feature") {
    return {{"name", "Flujo " + slug}, {"slug", slug},           {"type_id", type},      {"type_name", "x"},
            {"context", "x"},          {"workflows_root", "/x"}, {"work_root", "/x"}, {"repos", std::move(repos)}};
  }

  // A ready workflow made directly by the engine (fake's short limits), each repository on a new
  // branch "<slug>-<i>" from main.
  workflows::WorkflowManifest make_workflow(const std::string& slug, std::vector<int> which) {
    workflows::WorkflowCreatePlan plan{.name = "Flujo", .slug = slug, .type_id = "feature", .type_name = "Funcionalidad",
                                       .context = "pagos", .workflows_root = root / "workflows", .work_root = root,
                                       .repos = {}};
    for (int i : which)
      plan.repos.push_back({.repo_name = "r" + std::to_string(i), .main_repo_path = repo(i), .dir = std::nullopt,
                            .mode = workflows::RepoModeCreate{
                                engine::BranchAction::create_new(slug + "-" + std::to_string(i), "main"), false,
                                std::nullopt}});
    auto made = workflows::create::create_workflow(plan, workflows::kCreatedBy, fake.config(), {});
    EXPECT_TRUE(made.has_value()) << errors::fmt_core_error(made.error());
    return made ? *made : workflows::WorkflowManifest{};
  }

  // Starts a task and answers its snapshot once no task is active.
  nlohmann::json run(std::string_view command, const nlohmann::json& args) {
    const nlohmann::json snap = h.ok(command, args);
    if (!snap.contains("id")) return snap;
    return task_when_done(h, snap["id"]);
  }
  std::vector<nlohmann::json> events(const nlohmann::json& task) { return task_payloads(h, task["id"]); }
  // The statuses "task-update" announced for the task, in order. The announcement of the task's
  // last status follows the change of its record, so it is waited for (10 s at most).
  std::vector<std::string> statuses(const nlohmann::json& task) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<std::string> out;
      for (const auto& [name, payload] : h.events()) {
        if (name != "task-update") continue;
        const auto v = nlohmann::json::parse(payload);
        if (v["id"] == task["id"] && (out.empty() || out.back() != v["status"])) out.push_back(v["status"]);
      }
      const bool last_seen = !out.empty() && task.contains("status") && out.back() == task["status"];
      if (last_seen || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::string base_of(int i, const std::string& branch) const {
    return trimmed(run_git_config(repo(i), "branch." + branch + ".korvane-base"));
  }
  static std::string run_git_config(const std::filesystem::path& repo, const std::string& key) {
    return test::run({real_git().string(), "-C", repo.string(), "config", "--get", key}).out;
  }
};

}  // namespace test
