/*
 * Runs the two repository-mode commands through the command table against a settings file in a
 * temporary folder. Each successful call is followed through its revision number, which goes up by
 * one per write, and through the record that comes back. Refused calls are checked for their exact
 * error and for leaving the file as it was, or absent. The fixture redirects LOCALAPPDATA before
 * it builds the harness, so the order of its members matters.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/state/storage.h"
#include "desktop/host/command_test_harness.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using test::CommandHarness;
using nlohmann::json;

class RepoModeCommands : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv local{"LOCALAPPDATA", home.path().c_str()};
  CommandHarness h;

  fs::path state_file() const { return home / "KorvaneManager" / "state.yaml"; }

  // A settings file at revision 4 with two modes.
  void write_modes() {
    // Revision 4 is a start that no fresh file has, so the 5, 6, 7 and 8 in the tests count writes
    // from here.
    state::AppState s = state::default_app_state();
    s.revision = 4;
    s.repo_modes.modes = {{"Mode-A", "Front", {"web", "api"}}, {"mode-b", "Back", {"api"}}};
    ASSERT_TRUE(state::write_state_file(state_file(), s));
  }
};

TEST_F(RepoModeCommands, ApplyAndClearWriteTheFileAndAnswerTheRecord) {
  write_modes();
  auto applied = h.ok("apply_repo_mode", R"({"modeId":"mode-b"})");
  EXPECT_EQ(applied["repo_modes"]["active_id"], "mode-b");
  EXPECT_EQ(applied["revision"], 5);
  EXPECT_EQ(applied["repo_modes"]["modes"].size(), 2u);
  // The answer is the record as written.
  EXPECT_EQ(h.ok("get_app_state").dump(), applied.dump());

  // Applying the active mode again still writes.
  EXPECT_EQ(h.ok("apply_repo_mode", R"({"modeId":"mode-b"})")["revision"], 6);
  auto cleared = h.ok("clear_repo_mode");
  EXPECT_TRUE(cleared["repo_modes"]["active_id"].is_null());
  EXPECT_EQ(cleared["revision"], 7);
  EXPECT_EQ(h.ok("clear_repo_mode")["revision"], 8);
}

TEST_F(RepoModeCommands, AnUnknownIdChangesNothing) {
  write_modes();
  const std::string before = test::read_file(state_file());
  // Ids match exactly: the first differs from "Mode-A" in case, the second by a trailing space,
  // and the third is empty.
  for (const char* id : {"mode-a", "Mode-A ", ""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(h.error("apply_repo_mode", json{{"modeId", id}}.dump()), json({{"code", "repo_mode_not_found"}, {"name", id}}));
  }
  EXPECT_EQ(test::read_file(state_file()), before);
  EXPECT_EQ(h.ok("apply_repo_mode", R"({"modeId":"Mode-A"})")["revision"], 5);
}

TEST_F(RepoModeCommands, WithoutAFileClearCreatesItAndApplyDoesNot) {
  // Applying needs a mode that exists, so it fails before a file is made; clearing needs none and
  // writes the defaults as revision 1.
  EXPECT_EQ(h.error("apply_repo_mode", R"({"modeId":"x"})"), json::parse(R"({"code":"repo_mode_not_found","name":"x"})"));
  EXPECT_FALSE(fs::exists(state_file()));
  auto cleared = h.ok("clear_repo_mode");
  EXPECT_EQ(cleared["revision"], 1);
  ASSERT_TRUE(fs::exists(state_file()));
  auto on_disk = state::read_state_file(state_file());
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->revision, 1u);
}

TEST_F(RepoModeCommands, ASaveFromBeforeTheChangeIsRefused) {
  write_modes();
  // The copy carries revision 4 and the apply raises the file to 5, so saving the copy would undo
  // the mode change; the conflict reports both numbers.
  auto copy = h.ok("get_app_state");
  h.ok("apply_repo_mode", R"({"modeId":"Mode-A"})");
  EXPECT_EQ(h.error("save_app_state", "{\"newState\":" + copy.dump() + "}"),
            json::parse(R"({"actual":5,"code":"state_conflict","expected":4})"));
}

TEST_F(RepoModeCommands, AMissingOrNonTextIdIsRefused) {
  // A missing, a numeric and a null id are turned down as bad arguments, with a plain JSON string
  // for an error instead of an object with a code.
  for (const char* args : {"{}", R"({"modeId":3})", R"({"modeId":null})"}) {
    app::Reply r = h.call("apply_repo_mode", args);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.json.starts_with("\"invalid args `modeId` for command `apply_repo_mode`: ")) << r.json;
  }
  EXPECT_FALSE(fs::exists(state_file()));
}

}  // namespace
