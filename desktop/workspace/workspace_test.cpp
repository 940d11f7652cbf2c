/*
 * Checks the workspace reply, the folders derived from the settings, the session folders by tool
 * and the removal of KRM_ environment variables. Most settings tests point LOCALAPPDATA at a
 * temporary folder and write a record there before asking for results, either through the command
 * harness or by direct calls. Expected home paths come from user_home_dir, so they follow the
 * machine the tests run on.
 */
#include "desktop/workspace/workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/state/storage.h"
#include "desktop/host/command_test_harness.h"
#include "desktop/host/env_scrub.h"
#include "desktop/workspace/work_root.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

TEST(Workspace, MasterDirOfEachRepository) {
  const fs::path root = "/work";
  EXPECT_EQ(app::master_dir(root, "/src/korvane-manager"), "/work/korvane-manager");
  EXPECT_EQ(app::master_dir(root, "/src/korvane-manager/"), "/work/korvane-manager");
  EXPECT_EQ(app::master_dir(root, "/src/app"), "/work/korvane-manager/managed/app");
  EXPECT_EQ(app::master_dir(root, "/src/Korvane-Manager"), "/work/korvane-manager/managed/Korvane-Manager");
  // A folder name that is not UTF-8 is dropped, which leaves the managed folder with a trailing
  // separator.
  EXPECT_EQ(app::master_dir(root, "/src/\xff"), "/work/korvane-manager/managed/");
}

TEST(Workspace, AnswersTheSettingsInUse) {
  test::TempDir dir;
  test::ScopedEnv local("LOCALAPPDATA", dir.path().c_str());
  test::CommandHarness h;
  const std::string home = app::user_home_dir().native();
  // No settings file has been written yet, so this is the answer for defaults: an empty work root,
  // and a scan root that is just "repos".
  EXPECT_EQ(h.call("get_workspace").json,
            R"({"work_root":"","user_home":")" + home + R"(","first_run":true,"scan_root":"repos","repos":[]})");

  auto st = state::default_app_state();
  st.root = "/w";
  st.repos.push_back({.name = "off", .path = "/src/off", .enabled = false});
  st.repos.push_back({.name = "app", .path = "/src/app", .base_branch_favorites = {"main"}});
  ASSERT_TRUE(state::write_state_file(*state::state_path(), st));
  auto json = h.call("get_workspace").json;
  // rfind with position 0 can match only at the start, so this is a prefix test; the appearance
  // fields after it are left open.
  EXPECT_EQ(json.rfind(R"({"work_root":"/w","user_home":")" + home +
                           R"(","first_run":false,"scan_root":"/w/repos","repos":[{"name":"app","path":"/src/app",)"
                           R"("master_dir":"/w/korvane-manager/managed/app","base_branch_favorites":["main"],)"
                           R"("hidden_builtin_favorites":[],"worktree_alias_templates":)",
                       0),
            0u)
      << json;
  EXPECT_EQ(json.find("\"off\""), std::string::npos);

  // An active mode that lists both repositories brings back the one marked as disabled, for the
  // reply and for find_active_repo alike.
  st.repo_modes.modes.push_back({.id = "m", .name = "M", .repos = {"off", "app"}});
  st.repo_modes.active_id = "m";
  ASSERT_TRUE(state::write_state_file(*state::state_path(), st));
  json = h.call("get_workspace").json;
  // A missing "off" would give npos, the largest value, and fail the comparison, so this also
  // proves that it is present.
  EXPECT_LT(json.find("\"name\":\"off\""), json.find("\"name\":\"app\""));
  EXPECT_EQ(app::find_active_repo("off").value(), "/src/off");
  EXPECT_FALSE(app::find_active_repo("App"));
  EXPECT_EQ(app::work_root(), "/w");
  EXPECT_EQ(app::workflows_root(), "/w/workflows");
}

TEST(WorkRoot, EmptyWithoutADataFolder) {
  // With all three variables unset there is no data folder, and so no settings file to read.
  test::ScopedEnv a("LOCALAPPDATA", nullptr), b("XDG_DATA_HOME", nullptr), c("HOME", nullptr);
  EXPECT_EQ(app::work_root(), "");
  EXPECT_EQ(app::workflows_root(), "workflows");
  EXPECT_FALSE(app::logs_dir());
  EXPECT_TRUE(app::managed_roots().empty());
}

TEST(WorkRoot, MovedRootsPairEarlierFolders) {
  test::TempDir dir;
  test::ScopedEnv local("LOCALAPPDATA", dir.path().c_str());
  auto st = state::default_app_state();
  st.root = "/w";
  st.repos.push_back({.name = "name", .path = "/new/repo", .previous_paths = {"/old/repo"}});
  ASSERT_TRUE(state::write_state_file(*state::state_path(), st));
  using Pair = std::pair<fs::path, fs::path>;
  // The old worktrees folder takes the last part of the earlier path, "repo", while the new one
  // takes the record's name, "name", and not the last part of the current path.
  EXPECT_EQ(app::managed_roots(), (std::vector<Pair>{{"/old/repo", "/new/repo"}, {"/w/worktrees/repo", "/w/worktrees/name"}}));
}

TEST(SessionsRoot, ByTool) {
  test::CommandHarness h;
  // Cleared so that overrides set on the machine cannot change the default folders expected below.
  test::ScopedEnv codex("KORVANE_CODEX_HOME", nullptr), claude("KORVANE_CLAUDE_HOME", nullptr);
  const std::string home = app::user_home_dir().native();
  EXPECT_EQ(h.call("get_sessions_root_dir", R"({"tool":"claude"})").json, "\"" + home + "/.claude/projects\"");
  EXPECT_EQ(h.call("get_sessions_root_dir", R"({"tool":"codex"})").json, "\"" + home + "/.codex\"");
  // Tool names are case-sensitive, and the error repeats the text as sent.
  auto bad = h.call("get_sessions_root_dir", R"({"tool":"Claude"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json, R"({"code":"unsupported_session_tool","tool":"Claude"})");
  {
    // A relative override is ignored and the default folder under the home is answered.
    test::ScopedEnv rel("KORVANE_CODEX_HOME", "relative");
    EXPECT_EQ(h.call("get_sessions_root_dir", R"({"tool":"codex"})").json, "\"" + home + "/.codex\"");
  }
  // Comes last because the checks above need a home. user_home_dir would fall back to "/home"
  // here, but this command reports an error instead.
  test::ScopedEnv a("USERPROFILE", nullptr), b("HOME", nullptr);
  EXPECT_EQ(h.call("get_sessions_root_dir", R"({"tool":"codex"})").json,
            R"({"cause":"could not resolve the user profile","code":"io","context":"resolve the sessions root folder"})");
}

TEST(EnvScrub, RemovesKrmNamesWhateverTheirCase) {
  ::setenv("KRM_INPUT_A", "1", 1);
  ::setenv("krm_lower", "1", 1);
  ::setenv("Krm_Mixed", "1", 1);
  ::setenv("KRM_\xff\xfe", "1", 1);
  ::setenv("KRMX", "1", 1);
  ::setenv("XKRM_", "1", 1);
  app::scrub_krm_environment();
  // The match ignores case and also covers a name whose remaining bytes are not valid UTF-8.
  for (const char* gone : {"KRM_INPUT_A", "krm_lower", "Krm_Mixed", "KRM_\xff\xfe"}) EXPECT_EQ(std::getenv(gone), nullptr) << gone;
  // The prefix includes the underscore and must stand at the start: KRMX lacks the underscore, and
  // XKRM_ has the prefix one character late.
  EXPECT_NE(std::getenv("KRMX"), nullptr);
  EXPECT_NE(std::getenv("XKRM_"), nullptr);
  EXPECT_TRUE(app::krm_variable_names().empty());
  ::unsetenv("KRMX");
  ::unsetenv("XKRM_");
}

}  // namespace
