/*
 * Sends worktree export commands to a test application and checks the tasks they start. The tests
 * describe a cloned repository with worktree(), take the queued snapshot from the reply, and pass
 * it to finished(), which waits for the work and fetches the task again by its id. Status, outcome
 * or error are then compared with what the archive should hold. Requests with an incomplete
 * worktree are refused before a task exists, so there the task list is compared instead.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sessions/claude/records.h"
#include "desktop/host/command_test_harness.h"
#include "tests/support/claude_fixtures.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// A description with the members the reader requires, plus one unknown key to show that extra
// members are ignored. The last test erases required keys from it one at a time.
json worktree(const test::RemoteRepos& r) {
  return {{"repo_name", "R"},
          {"repo_path", r.clone().string()},
          {"alias", "clone"},
          {"path", r.clone().string()},
          {"is_main", true},
          {"branch", "main"},
          {"upstream_inferred", false},
          {"ahead", 0},
          {"behind", 0},
          {"dirty", {{"modified", 1}, {"staged", 0}, {"untracked", 0}}},
          {"unknown_key", "ignored"}};
}

// The snapshot dates from before the work ran, so the task is read again once the harness has no
// more to wait for.
json finished(test::CommandHarness& h, const json& snap) {
  h.wait_for_tasks();
  return h.ok("get_task", {{"taskId", snap["id"]}});
}

TEST(ExportWorktreeTask, CompletesWithTheSummaryAsOutcome) {
  test::RemoteRepos r;
  test::write_file(r.clone() / "README.md", "changed\n");
  test::TempDir out;
  test::CommandHarness h;
  // Folder "x" does not exist yet, so the export has to create the destination's parent.
  const std::string dest = (out / "x" / "wt.zip").string();
  auto snap = h.ok("start_export_worktree_task",
                   {{"tool", "claude"}, {"wt", worktree(r)}, {"appearance", nullptr}, {"dest", dest}, {"changes", {"README.md"}}});
  EXPECT_EQ(snap["status"], "queued");
  EXPECT_EQ(snap["kind"], "export_worktree");
  EXPECT_EQ(snap["repo_name"], "R");
  EXPECT_EQ(snap["alias"], "clone");
  EXPECT_EQ(snap["dest"], dest);
  auto done = finished(h, snap);
  EXPECT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["outcome"], (json{{"changeCount", 1}, {"dest", dest}, {"sessionCount", 0}}));
  EXPECT_TRUE(fs::is_regular_file(dest));
}

TEST(ExportWorktreeTask, TheWorktreesClaudeSessionsGoIntoTheArchive) {
  test::RemoteRepos r;
  test::claude::Projects projects;
  // Session lookup follows this variable to the fixture's projects, so it is set before the
  // command runs.
  test::ScopedEnv home("KORVANE_CLAUDE_HOME", projects.path().c_str());
  const std::string name = sessions::claude::project_folder_name(r.clone().native());
  // s1 ran in the clone and s2 in its src folder, and both count. s3 belongs to a sibling whose
  // path merely starts with the clone's path, so the count is 2, not 3.
  projects.transcript(name, "s1.jsonl", test::claude::Transcript("s1", r.clone().native()).user_text("hi").assistant_text("hello").text());
  projects.transcript(name, "s2.jsonl", test::claude::Transcript("s2", (r.clone() / "src").native()).user_text("below").text());
  projects.transcript(name + "-old", "s3.jsonl", test::claude::Transcript("s3", r.clone().native() + "-old").user_text("x").text());
  test::TempDir out;
  test::CommandHarness h;
  const std::string dest = (out / "wt.zip").string();
  auto snap = h.ok("start_export_worktree_task",
                   {{"tool", "claude"}, {"wt", worktree(r)}, {"dest", dest}, {"changes", json::array()}});
  auto done = finished(h, snap);
  EXPECT_EQ(done["outcome"], (json{{"changeCount", 0}, {"dest", dest}, {"sessionCount", 2}})) << done.dump();
}

TEST(ExportWorktreeTask, CodexFailsTheTaskAndBadWorktreesCreateNone) {
  test::RemoteRepos r;
  test::TempDir out;
  test::CommandHarness h;
  const std::string dest = (out / "c.zip").string();
  // Codex is accepted by the command and refused inside the task, so the reply is a snapshot and
  // the error is in the finished record.
  auto snap = h.ok("start_export_worktree_task",
                   {{"tool", "codex"}, {"wt", worktree(r)}, {"dest", dest}, {"changes", json::array()}});
  auto failed = finished(h, snap);
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["error"], (json{{"code", "unsupported_session_op"}, {"tool", "codex"}, {"operation", "export"}}));
  EXPECT_FALSE(fs::exists(dest));

  // Counted after the codex task, which stays in the list, so that a refused request can be seen
  // to add nothing.
  const std::size_t tasks_before = h.ok("list_tasks", json::object()).size();
  for (const char* key : {"ahead", "dirty"}) {
    // Each round starts from a full description, so exactly one required key is missing: first the
    // number ahead, then the object dirty.
    json wt = worktree(r);
    wt.erase(key);
    auto refused = h.call("start_export_worktree_task", {{"tool", "claude"}, {"wt", wt}, {"dest", dest}, {"changes", json::array()}});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.json.find("invalid args `wt`"), std::string::npos) << refused.json;
  }
  EXPECT_EQ(h.ok("list_tasks", json::object()).size(), tasks_before);
}

}  // namespace
