// Built as its own program (korvane_workflow_list_bench), with the desktop layer: its commands run in
// a running application. `list_workflows_cmd` over 500 workflow folders whose Claude Code projects
// root holds 1,000 transcripts (two per workflow), beside one `jq -s` run that reads the same 500
// manifests and sorts them the same way (newest created_at first, then by slug).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/command_call.h"
#include "bench/support.h"
#include "bench/workflow_manifests.h"
#include "core/sessions/claude/records.h"
#include "core/state/storage.h"
#include "core/workflows/manifest.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/startup/startup.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWorkflows = 500;
constexpr int kTranscriptsPerWorkflow = 2;

constexpr const char* kJqSort = "sort_by(.slug) | reverse | sort_by(.created_at) | reverse | map(.slug)";

std::string transcript(const std::string& id, const fs::path& cwd) {
  std::string text;
  for (int i = 0; i < 20; ++i) {
    nlohmann::ordered_json user = {{"type", "user"},
                                   {"sessionId", id},
                                   {"cwd", cwd.string()},
                                   {"gitBranch", "main"},
                                   {"timestamp", "2025-06-01T10:00:00.000Z"},
                                   {"message", {{"role", "user"}, {"content", "Look at part " + std::to_string(i)}}}};
    nlohmann::ordered_json reply = {{"type", "assistant"},
                                    {"sessionId", id},
                                    {"cwd", cwd.string()},
                                    {"timestamp", "2025-06-01T10:00:05.000Z"},
                                    {"message", {{"role", "assistant"}, {"content", std::string(400, 'a')}}}};
    text += user.dump() + "\n" + reply.dump() + "\n";
  }
  return text;
}

class Fixture {
 public:
  Fixture() : root_(bench::private_root("workflow-list-bench")) {
    ::setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    ::setenv("KORVANE_CLAUDE_HOME", (root_ / "projects").c_str(), 1);
    ::setenv("KORVANE_SESSION_CACHE", "0", 1);
    state::AppState s;
    s.root = root_ / "work";
    if (!state::write_state_file(state::state_path().value(), s)) std::abort();
    workflows_ = s.root / "workflows";
    for (int i = 0; i < kWorkflows; ++i) {
      const workflows::WorkflowManifest m = bench::workflow_manifest(i, 300);
      const fs::path folder = workflows_ / m.slug;
      if (!workflows::write_workflow_manifest(folder, m)) std::abort();
      for (int t = 0; t < kTranscriptsPerWorkflow; ++t) {
        const fs::path cwd = t == 0 ? folder : folder / "api";
        const std::string id = m.slug + "-s" + std::to_string(t);
        bench::write_file(root_ / "projects" / sessions::claude::project_folder_name(cwd.string()) / (id + ".jsonl"),
                          transcript(id, cwd));
      }
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& workflows() const { return workflows_; }

 private:
  fs::path root_, workflows_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// One call through the command table; true when it answered the whole listing.
bool list_through_command(app::App& application) {
  const app::Reply reply = bench::call_command(application, "list_workflows_cmd");
  if (!reply.ok) return false;
  const auto answer = nlohmann::json::parse(reply.json);
  return answer["workflows"].size() == kWorkflows && answer["workflows"][0]["session_count"] == kTranscriptsPerWorkflow;
}

bool jq_round() {
  bench::run_shell("jq -s \"$1\" \"$2\"/*/workflow.json > /dev/null", {kJqSort, fixture().workflows()});
  return true;
}

// Both in each iteration, in turn; "ratio" is the command's time over jq's (below 1: faster than jq).
void BM_ListWorkflowsToJqRatio500(benchmark::State& state) {
  fixture();  // written before the timing starts
  app::App application([](std::string_view, const std::string&) {});
  app::register_shared_objects(application);
  bench::compare(state, {"list_workflows", [&] { return list_through_command(application); }, "bad listing"},
                 {"jq", jq_round, "jq"});
}

}  // namespace

BENCHMARK(BM_ListWorkflowsToJqRatio500)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
