/*
 * Drives the removal commands through the task bench and compares the task's end with what is left
 * on disk. Each test builds its own bench with one or two repositories, starts a command with JSON
 * arguments and reads back the finished task, the workflow folder, the session files or the state
 * file. Several tests run two or more removals in a row on the same bench, so the later
 * expectations depend on what the earlier runs left behind.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sessions/claude/records.h"
#include "core/workflows/manifest.h"
#include "desktop/workflows/task_test_bench.h"
#include "tests/support/claude_fixtures.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::WorkflowTaskBench;

// Arguments for removing one repository of "wf". Branch deletion and force are off, so the tests
// vary nothing but the name.
json remove_repo_args(const std::string& name) {
  return {{"slug", "wf"}, {"repoName", name}, {"deleteBranch", false}, {"force", false},
          {"branchRepoPaths", json::array()}};
}
// Arguments for removing all of "wf". The branches go in every run; the tests choose only whether
// to force and whether to delete sessions.
json remove_args(bool force, bool sessions) {
  return {{"slug", "wf"},        {"force", force},         {"deleteBranches", true},
          {"deleteSessions", sessions}, {"repoNames", {"r0"}}, {"branchRepoPaths", json::array()},
          {"allBranches", true}};
}

// Both commands must answer the error themselves instead of starting a task that fails later,
// which is why the task list has to stay empty.
TEST(WorkflowRemovalTasks, WithoutADataFolderNoTaskStarts) {
  WorkflowTaskBench b(1);
  test::NoDataFolder none;
  const json refusal = {{"code", "io"}, {"context", "resolve pending-unregisters.json"}, {"cause", "LOCALAPPDATA is not set"}};
  EXPECT_EQ(b.h.error("start_workflow_remove_repo_task", remove_repo_args("r0")), refusal);
  EXPECT_EQ(b.h.error("start_workflow_remove_task", remove_args(false, false)), refusal);
  EXPECT_TRUE(b.h.ok("list_tasks", json::object()).empty());
}

// Three spellings are in play: the type requires "API", the manifest holds "api" and the request
// says "Api". The refusal must ignore case, while the removal itself must not.
TEST(WorkflowRemoveRepoTask, ARequiredRepositoryIsRefusedInAnyLetterCase) {
  WorkflowTaskBench b(2);
  auto m = b.make_workflow("wf", {0, 1});
  m.repos[0].name = "api";  // the type requires "API"
  // The body loads the manifest from disk, so the new name has to be written there before the
  // command starts. The worktree folder keeps its name r0.
  ASSERT_TRUE(workflows::write_workflow_manifest(b.folder("wf"), m).has_value());
  const std::string manifest = test::read_file(b.folder("wf") / "workflow.json");

  const auto refused = b.run("start_workflow_remove_repo_task", remove_repo_args("Api"));
  EXPECT_EQ(refused["error"], (json{{"code", "workflow_repo_required"}, {"repo", "Api"}, {"slug", "wf"}}));
  // No running status appears in between: the check comes before the engine starts, so the task
  // fails straight from queued.
  EXPECT_EQ(b.statuses(refused), (std::vector<std::string>{"queued", "failed"}));
  EXPECT_EQ(test::read_file(b.folder("wf") / "workflow.json"), manifest);
  EXPECT_TRUE(fs::is_directory(b.folder("wf") / "r0"));

  // Another repository goes; its outcome is the manifest as written.
  const auto removed = b.run("start_workflow_remove_repo_task", remove_repo_args("r1"));
  ASSERT_EQ(removed["status"], "completed") << removed.dump();
  EXPECT_EQ(removed["outcome"]["repos"].size(), 1u);
  EXPECT_FALSE(fs::exists(b.folder("wf") / "r1"));

  // Without a Tralvex folder nothing is required; names still match exactly.
  test::NoTralvex none;
  // With the requirement check out of the way, "Api" reaches the engine, finds no entry called
  // "api" and ends in the engine's own error, not in workflow_repo_required.
  const auto unmatched = b.run("start_workflow_remove_repo_task", remove_repo_args("Api"));
  EXPECT_EQ(unmatched["error"], (json{{"code", "io"},
                                      {"context", "quitando el repo 'Api' del workflow wf"},
                                      {"cause", "el repo no figura en el manifest del workflow"}}));
  const auto done = b.run("start_workflow_remove_repo_task", remove_repo_args("api"));
  ASSERT_EQ(done["status"], "completed") << done.dump();
  // r1 went in the earlier run, so taking "api" as well leaves a manifest with no repositories,
  // and the task still completes.
  EXPECT_TRUE(done["outcome"]["repos"].empty());
  EXPECT_FALSE(fs::exists(b.folder("wf") / "r0"));
}

// Session files in a projects folder of their own, with the environment variable pointing to it.
// `projects` must be declared before `home`, whose initializer reads its path.
struct Sessions {
  test::claude::Projects projects;
  test::ScopedEnv home{"KORVANE_CLAUDE_HOME", projects.path().c_str()};
  // The working directory is used twice: it gives the project folder its name and is written into
  // the transcript. The returned path lets a test check later whether the file survived.
  fs::path add(const std::string& id, const std::string& cwd) {
    return projects.transcript(sessions::claude::project_folder_name(cwd), id + ".jsonl",
                               test::claude::Transcript(id, cwd).user_text("hola").text());
  }
};

TEST(WorkflowRemoveTask, SessionsGoOnlyAfterTheWorkflowIsGone) {
  WorkflowTaskBench b(2);
  b.make_workflow("wf", {0, 1});
  Sessions s;
  const std::string folder = b.folder("wf").string();
  const fs::path inside = s.add("11111111-1111-4111-8111-111111111111", folder + "/r0");
  // This path starts with the workflow folder's text but leads out of it through "..", so a plain
  // prefix test would wrongly take the session for one of the workflow's.
  const fs::path escaping = s.add("22222222-2222-4222-8222-222222222222", folder + "/../r0");
  const fs::path outside = s.add("33333333-3333-4333-8333-333333333333", b.repo(0).string());

  // The main clone of r1 is gone and force is off: the removal fails and every session stays.
  const fs::path away = b.root / "r1-away";
  fs::rename(b.repo(1), away);
  const auto failed = b.run("start_workflow_remove_task", remove_args(false, true));
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_TRUE(fs::is_regular_file(b.folder("wf") / "workflow.json"));

  // The clone of r1 is still missing; force alone turns the same removal into a success. Now the
  // inside session goes, while the escaping and outside ones stay although deletion was asked for.
  const auto done = b.run("start_workflow_remove_task", remove_args(true, true));
  ASSERT_EQ(done["status"], "completed") << done.dump();
  EXPECT_FALSE(done.contains("outcome"));
  EXPECT_FALSE(fs::exists(b.folder("wf")));
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_TRUE(fs::exists(escaping));
  EXPECT_TRUE(fs::exists(outside));
  const auto events = b.events(done);
  EXPECT_EQ(events.front()["step_count"], 5);
  EXPECT_EQ(events.back(), (json{{"type", "completed"}, {"tralvex_pending", false}}));
}

// "wf" stands twice in the order and between other entries in the appearance, so the test shows
// that every copy goes and that the neighbours keep their sequence.
TEST(WorkflowRemoveTask, TheSettingsForgetTheWorkflowOnlyWhenTheyHeldIt) {
  WorkflowTaskBench b(1);
  b.make_workflow("wf", {0});
  auto st = state::read_state_file(b.state_file).value();
  st.workflows.order = {"a", "wf", "b", "wf"};
  st.workflows.appearance.insert_or_assign("a", {.title = "A", .color = {}, .pr_url = {}});
  st.workflows.appearance.insert_or_assign("wf", {.title = "W", .color = {}, .pr_url = {}});
  st.workflows.appearance.insert_or_assign("b", {.title = "B", .color = {}, .pr_url = {}});
  st.revision = 3;
  ASSERT_TRUE(state::write_state_file(b.state_file, st).has_value());
  ASSERT_EQ(b.run("start_workflow_remove_task", remove_args(false, false))["status"], "completed");
  const auto after = state::read_state_file(b.state_file).value();
  EXPECT_EQ(after.workflows.order, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(after.workflows.appearance.size(), 2u);
  EXPECT_EQ(after.workflows.appearance.entries()[0].first, "a");
  EXPECT_EQ(after.workflows.appearance.entries()[1].first, "b");
  // From 3 to 4: the appearance and the order are changed in one edit and written once.
  EXPECT_EQ(after.revision, 4u);

  // The same slug again, this time with no settings entries. The edit answers false, so the state
  // file must keep exactly the same content, its revision included.
  b.make_workflow("wf", {0});
  const std::string before = test::read_file(b.state_file);
  ASSERT_EQ(b.run("start_workflow_remove_task", remove_args(false, false))["status"], "completed");
  EXPECT_EQ(test::read_file(b.state_file), before);
}

}  // namespace
