// The session commands through the command table, with the Claude projects root and the Codex home
// in temporary folders.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sessions/claude/records.h"
#include "core/state/storage.h"
#include "core/workflows/manifest.h"
#include "desktop/host/command_test_harness.h"
#include "tests/support/claude_fixtures.h"
#include "tests/support/codex_fixtures.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::claude::Transcript;

// Gives each test its own Claude and Codex folders and a command harness. The order of the members
// carries the setup: the folders exist before the environment variables that name them, and those
// are set before the harness is built. On the way out the reverse order ends the harness first and
// deletes the folders last.
class SessionCommands : public ::testing::Test {
 protected:
  SessionCommands()
      : claude_("KORVANE_CLAUDE_HOME", projects_.path().c_str()), codex_("KORVANE_CODEX_HOME", codex_home_.path().c_str()) {}

  // Writes a session of one user message into the project folder derived from cwd, so the session
  // can be found by that folder. The timestamp decides its place in the lists.
  fs::path transcript(const std::string& id, const fs::path& cwd, const std::string& prompt,
                      const std::string& timestamp = "2025-06-01T10:00:00Z") {
    return projects_.transcript(sessions::claude::project_folder_name(cwd.native()), id + ".jsonl",
                                Transcript(id, cwd.native()).user_text(prompt, timestamp).text());
  }
  // Looks a row up by id, so that checks do not depend on the order of the list. A missing id
  // marks the test as failed without ending it, and the value returned is then null.
  json row(const json& rows, const std::string& id) {
    for (const json& r : rows)
      if (r["id"] == id) return r;
    ADD_FAILURE() << "no row " << id;
    return {};
  }

  test::TempDir d;
  test::claude::Projects projects_;
  test::codex::Home codex_home_;
  test::ScopedEnv claude_, codex_;
  test::CommandHarness h;
};

TEST_F(SessionCommands, ListsNameTheRepositoryOfEachSession) {
  test::RemoteRepos repos(d / "git");
  const fs::path api = repos.clone();
  const fs::path linked = d / "api-feature";
  test::git(api, {"worktree", "add", "-q", "-b", "feature", linked.native()});
  // Registered as a repository of its own although it lies inside api, so two registered folders
  // hold the session written for it.
  const fs::path inner = api / "packages" / "inner";
  fs::create_directories(inner / "src");
  const fs::path renamed = d / "new-name", former = d / "old-name";
  fs::create_directories(renamed / "x");
  state::RepoEntry moved = test::repo_entry("renamed", renamed);
  // Only the new folder exists on disk; the former one is known from the settings alone. A session
  // recorded in old-name/x therefore has to be shown in new-name/x.
  moved.previous_paths = {former};
  test::write_state({test::repo_entry("api", api), test::repo_entry("inner", inner), moved});

  // Each session is a day older than the one before it, so a list that starts with the newest has
  // s-main at index 0.
  transcript("s-main", api, "in main", "2025-06-05T10:00:00Z");
  transcript("s-inner", inner / "src", "in inner", "2025-06-04T10:00:00Z");
  transcript("s-linked", linked, "in worktree", "2025-06-03T10:00:00Z");
  transcript("s-none", d / "nowhere", "unmanaged", "2025-06-02T10:00:00Z");
  transcript("s-moved", former / "x", "before rename", "2025-06-01T10:00:00Z");

  const json rows = h.ok("list_all_sessions", json{{"tool", "claude"}});
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0]["id"], "s-main");
  EXPECT_EQ(row(rows, "s-main")["repoName"], "api");
  EXPECT_EQ(row(rows, "s-inner")["repoName"], "api");  // the first registered repository that holds it
  EXPECT_EQ(row(rows, "s-linked")["repoName"], "api");
  EXPECT_EQ(row(rows, "s-none")["repoName"], nullptr);
  EXPECT_EQ(row(rows, "s-none")["cwdExists"], false);
  const json moved_row = row(rows, "s-moved");
  EXPECT_EQ(moved_row["repoName"], "renamed");
  EXPECT_EQ(moved_row["cwd"], (renamed / "x").native());
  EXPECT_EQ(moved_row["cwdExists"], true);

  // Asked for again to see the keys in the order the command wrote them, which is not
  // alphabetical. repoName is last because list_all_sessions appends it to the finished row.
  const auto ordered = h.ok("list_all_sessions", R"({"tool":"claude"})");
  std::vector<std::string> keys;
  for (const auto& [k, v] : ordered[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "tool", "title", "titleSource", "firstPrompt", "lastPrompt", "branch",
                                            "cwd", "subpath", "created", "lastActivity", "path", "cwdExists",
                                            "repoName"}));

  // The session sits one level below the folder asked for, and subpath is that remainder. The
  // folder is the new one although the transcript names the old.
  const json in_renamed = h.ok("list_sessions", json{{"tool", "claude"}, {"worktreePath", renamed.native()}});
  ASSERT_EQ(in_renamed.size(), 1u);
  EXPECT_EQ(in_renamed[0]["subpath"], "x");
  EXPECT_FALSE(in_renamed[0].contains("repoName"));
  // A folder that was never created gives an empty list, not an error.
  EXPECT_EQ(h.ok("list_sessions", json{{"tool", "claude"}, {"worktreePath", (d / "empty").native()}}), json::array());
  EXPECT_EQ(h.ok("list_all_sessions", json{{"tool", "codex"}}), json::array());
  // Tool names are matched with their case, so "Claude" is as unknown as an empty name.
  EXPECT_EQ(h.error("list_sessions", json{{"tool", "Claude"}, {"worktreePath", api.native()}}),
            (json{{"code", "unsupported_session_tool"}, {"tool", "Claude"}}));
  EXPECT_EQ(h.error("list_all_sessions", json{{"tool", ""}}), (json{{"code", "unsupported_session_tool"}, {"tool", ""}}));
}

// A workflow folder names the sessions inside it that no repository folder or worktree holds.
TEST_F(SessionCommands, WorkflowFoldersNameTheirSessionsAfterTheRepositories) {
  test::RemoteRepos repos(d / "git");
  const fs::path api = repos.clone();
  const fs::path flow = d / "work" / "workflows" / "pay-flow";
  test::git(api, {"worktree", "add", "-q", "-b", "pay", (flow / "api").native()});
  workflows::WorkflowManifest m;
  // Name and slug differ on purpose: the rows below must show "pay-flow", not "Pagos".
  m.name = "Pagos";
  m.slug = "pay-flow";
  m.type_id = "feature";
  m.created_at = "2025-06-01T10:00:00Z";
  m.status = workflows::WorkflowStatus::Ready;
  m.docs_dir = "docs";
  ASSERT_TRUE(workflows::write_workflow_manifest(flow, m).has_value());
  state::AppState st;
  // The root has to be the parent of workflows, where the manifest was written, for the workflow
  // folder to count as managed. That is why this test writes a whole settings record.
  st.root = d / "work";
  st.repos = {test::repo_entry("api", api)};
  ASSERT_TRUE(state::write_state_file(*state::state_path(), st).has_value());

  transcript("s-flow", flow, "at the root", "2025-06-03T10:00:00Z");
  transcript("s-docs", flow / "docs", "in the docs", "2025-06-02T10:00:00Z");
  transcript("s-api", flow / "api", "in the worktree", "2025-06-01T10:00:00Z");
  const json rows = h.ok("list_all_sessions", json{{"tool", "claude"}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(row(rows, "s-flow")["repoName"], "pay-flow");
  EXPECT_EQ(row(rows, "s-docs")["repoName"], "pay-flow");
  EXPECT_EQ(row(rows, "s-api")["repoName"], "api");  // the repository's worktree comes first
}

TEST_F(SessionCommands, ReadsAndTheirRefusals) {
  const fs::path p = projects_.transcript("-w-app", "s1.jsonl", Transcript("s1", "/w/app", "").user_text("hi").text());
  const auto read = h.ok("read_session", json{{"tool", "claude"}, {"path", p.native()}});
  // Both times are 2025-06-01T10:00:00Z in Unix seconds: with a single message, the first and last
  // activity coincide. The title falls back to the prompt, as no other was set.
  EXPECT_EQ(read.dump(), json({{"id", "s1"}, {"title", "hi"}, {"branch", nullptr}, {"cwd", "/w/app"}, {"model", nullptr},
                               {"created", 1748772000}, {"lastActivity", 1748772000}, {"messageCount", 1},
                               {"text", "## You\n\nhi"}})
                             .dump());
  // The two providers support opposite halves of the read commands: Claude reads a session whole,
  // Codex gives a manifest. The operation in the error is the provider's name for it, not the name
  // of the command.
  EXPECT_EQ(h.error("read_session_manifest", json{{"tool", "claude"}, {"path", p.native()}}),
            (json{{"code", "unsupported_session_op"}, {"tool", "claude"}, {"operation", "transcript_manifest"}}));
  EXPECT_EQ(h.error("read_session_page", json{{"tool", "claude"}, {"path", p.native()}, {"revision", "r"}, {"section", "s"}}),
            (json{{"code", "unsupported_session_op"}, {"tool", "claude"}, {"operation", "transcript_page"}}));
  // The path is not under the projects root, and the error repeats it as it was sent.
  const json outside = h.error("read_session", json{{"tool", "claude"}, {"path", (d / "x.jsonl").native()}});
  EXPECT_EQ(outside["code"], "invalid_session_path");
  EXPECT_EQ(outside["path"], (d / "x.jsonl").native());

  const std::string id = "5973b6c0-94b8-487b-a530-2aeb6098ae0e";
  const fs::path rollout = codex_home_.rollout("2025/05/07", test::codex::rollout_name(id), test::codex::session_meta());
  EXPECT_EQ(h.error("read_session", json{{"tool", "codex"}, {"path", rollout.native()}}),
            (json{{"code", "unsupported_session_op"}, {"tool", "codex"}, {"operation", "read_session"}}));
  EXPECT_EQ(h.ok("read_session_manifest", json{{"tool", "codex"}, {"path", rollout.native()}})["tokens"], nullptr);
}

TEST_F(SessionCommands, RenameAndDeletions) {
  const fs::path a = transcript("a", "/w/app", "one");
  const fs::path b = transcript("b", "/w/app", "two");
  const fs::path c = transcript("c", "/w/app", "three");
  // The title is stored without the spaces around it, as the list shows next. A command without a
  // result answers the text null.
  EXPECT_EQ(h.call("rename_session", json{{"tool", "claude"}, {"path", a.native()}, {"newTitle", " Named "}}).json, "null");
  const json listed = h.ok("list_sessions", json{{"tool", "claude"}, {"worktreePath", "/w/app"}});
  EXPECT_EQ(row(listed, "a")["title"], "Named");

  const std::string id = "5973b6c0-94b8-487b-a530-2aeb6098ae0e";
  const fs::path rollout = codex_home_.rollout("2025/05/07", test::codex::rollout_name(id), test::codex::session_meta());
  // The first path is a valid Codex one, so the call gets as far as the rename, which Codex does
  // not support. The second is a Claude path and stops earlier, at the path check.
  EXPECT_EQ(h.error("rename_session", json{{"tool", "codex"}, {"path", rollout.native()}, {"newTitle", "x"}}),
            (json{{"code", "unsupported_session_op"}, {"tool", "codex"}, {"operation", "rename"}}));
  EXPECT_EQ(h.error("rename_session", json{{"tool", "codex"}, {"path", a.native()}, {"newTitle", "x"}})["code"],
            "invalid_session_path");

  // The file really exists, so its failed deletion below comes from the path check and not from a
  // missing file.
  test::write_file(d / "outside.jsonl", "{}\n");
  // An unknown tool refuses the whole batch before it touches a path, so a is still there.
  EXPECT_EQ(h.error("delete_sessions", json{{"tool", "Codex"}, {"paths", {a.native()}}}),
            (json{{"code", "unsupported_session_tool"}, {"tool", "Codex"}}));
  EXPECT_TRUE(fs::exists(a));
  // The bad path stands between two good ones: b is deleted after the failure, and only the path
  // that failed is answered.
  EXPECT_EQ(h.ok("delete_sessions", json{{"tool", "claude"}, {"paths", {a.native(), (d / "outside.jsonl").native(), b.native()}}}),
            json::array({(d / "outside.jsonl").native()}));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(d / "outside.jsonl"));
  EXPECT_EQ(h.ok("delete_sessions", json{{"tool", "claude"}, {"paths", json::array()}}), json::array());

  EXPECT_EQ(h.call("delete_session", json{{"tool", "claude"}, {"path", c.native()}}).json, "null");
  EXPECT_FALSE(fs::exists(c));
  // Once the file is gone the same path no longer passes the check, so deleting twice reports an
  // invalid path.
  EXPECT_EQ(h.error("delete_session", json{{"tool", "claude"}, {"path", c.native()}})["code"], "invalid_session_path");
}

}  // namespace
