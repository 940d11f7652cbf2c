/*
 * Runs get_app_state and save_app_state inside the test process, against a settings file in a
 * temporary folder that LOCALAPPDATA points to. The tests build a save from the default record
 * plus a few changes, send it with the revision it starts from, and read the result back through
 * get_app_state. A save from the stored revision answers that revision plus one; a save from
 * another revision answers state_conflict and leaves the file alone. Documents that cannot be read
 * and settings out of range are refused before the revision is compared.
 */
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/state/app_state_json.h"
#include "desktop/host/command_test_harness.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using test::CommandHarness;
using nlohmann::json;

// The record of a missing settings file, as the window receives it.
const std::string kDefaultState = *state::serialize_app_state(state::default_app_state());

// Member order matters: the folder exists before the variable names it, and both are in place
// before the harness starts. Destruction runs the other way, so the harness is gone before the
// variable is restored and the folder's object destroyed.
class SettingsCommands : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv local{"LOCALAPPDATA", home.path().c_str()};
  CommandHarness h;

  fs::path state_file() const { return home / "KorvaneManager" / "state.yaml"; }

  // A document with some fields changed.
  static std::string doc(std::uint64_t revision, const json& changes = json::object()) {
    // Parsing anew gives each call its own record, so changes never leak between calls. The
    // changes go in after the revision, so a "revision" key among them would replace the argument.
    json d = json::parse(kDefaultState);
    d["revision"] = revision;
    for (const auto& [k, v] : changes.items()) d[k] = v;
    return json{{"newState", d}}.dump();
  }
};

TEST_F(SettingsCommands, GetWithoutFileAnswersTheDefaultsAndCreatesNothing) {
  app::Reply r = h.call("get_app_state");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, kDefaultState);
  // The whole application folder is checked, not just state.yaml: a read must not even create the
  // parent directory.
  EXPECT_FALSE(fs::exists(home / "KorvaneManager"));
}

TEST_F(SettingsCommands, SaveRaisesTheRevisionAndRefusesAStaleCopy) {
  // A missing file counts as revision 0, so the first save must start from 0 and answers 1.
  EXPECT_EQ(h.ok("save_app_state", doc(0, {{"root", "/work/root"}})), 1);
  auto read = h.ok("get_app_state");
  EXPECT_EQ(read["revision"], 1);
  EXPECT_EQ(read["root"], "/work/root");
  // In a conflict, "expected" is the revision the caller sent and "actual" is the stored one: 0
  // was sent while the file is at 1.
  EXPECT_EQ(h.error("save_app_state", doc(0)), json::parse(R"({"actual":1,"code":"state_conflict","expected":0})"));
  EXPECT_EQ(h.ok("save_app_state", doc(1)), 2);
  EXPECT_EQ(h.ok("get_app_state")["revision"], 2);
}

TEST_F(SettingsCommands, StaleRevisionWithoutFileWritesNothing) {
  // Without a file the stored revision is 0, so starting from 3 is a conflict too, not a way to
  // choose the first number.
  EXPECT_EQ(h.error("save_app_state", doc(3)), json::parse(R"({"actual":0,"code":"state_conflict","expected":3})"));
  EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(SettingsCommands, SaveChecksTheSettingsBeforeTheRevision) {
  struct Case {
    json changes;
    std::string expected;  // the error answer, or empty when the save passes
  };
  // The numeric cases sit just outside and exactly on the limits: 0 and 21 fail for a range of 1
  // to 20, while 1 and 20 pass. For a path, the first bad character from the left decides the
  // cause, so "a\tb|c" reports the tab and "a|b\tc" the bar. With both a bad path and a bad
  // number, the path is reported. An empty path and letters outside ASCII pass.
  const std::vector<Case> cases = {
      {{{"clean_stall_timeout_min", 0}},
       R"({"code":"invalid_clean_setting","field":"clean_stall_timeout_min","max":20,"min":1,"value":0})"},
      {{{"clean_stall_timeout_min", 21}},
       R"({"code":"invalid_clean_setting","field":"clean_stall_timeout_min","max":20,"min":1,"value":21})"},
      {{{"clean_parallel_deletes", 0}},
       R"({"code":"invalid_clean_setting","field":"clean_parallel_deletes","max":16,"min":1,"value":0})"},
      {{{"clean_parallel_deletes", 17}},
       R"({"code":"invalid_clean_setting","field":"clean_parallel_deletes","max":16,"min":1,"value":17})"},
      {{{"tortoisegit_path", "C:\\a&b\\TortoiseGitProc.exe"}},
       R"({"cause":"invalid character '&'","code":"invalid_tortoise_git_path","path":"C:\\a&b\\TortoiseGitProc.exe"})"},
      {{{"tortoisegit_path", "C:\\a\tb"}},
       R"({"cause":"control character","code":"invalid_tortoise_git_path","path":"C:\\a\tb"})"},
      {{{"tortoisegit_path", "a\tb|c"}}, R"({"cause":"control character","code":"invalid_tortoise_git_path","path":"a\tb|c"})"},
      {{{"tortoisegit_path", "a|b\tc"}},
       R"({"cause":"invalid character '|'","code":"invalid_tortoise_git_path","path":"a|b\tc"})"},
      {{{"tortoisegit_path", "a\"b"}}, R"({"cause":"invalid character '\"'","code":"invalid_tortoise_git_path","path":"a\"b"})"},
      {{{"tortoisegit_path", "x^"}, {"clean_parallel_deletes", 0}},
       R"({"cause":"invalid character '^'","code":"invalid_tortoise_git_path","path":"x^"})"},
      {{{"clean_stall_timeout_min", 1}, {"clean_parallel_deletes", 16}}, ""},
      {{{"clean_stall_timeout_min", 20}, {"tortoisegit_path", "D:\\Programas\\TortoiseGít\\ñ.exe"}}, ""},
      {{{"tortoisegit_path", ""}}, ""},
  };
  // Tracks the stored revision by hand; it moves only when a case is expected to pass.
  std::uint64_t revision = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes.dump());
    if (c.expected.empty()) {
      EXPECT_EQ(h.ok("save_app_state", doc(revision, c.changes)), revision + 1);
      ++revision;
    } else {
      // A stale revision is not what gets reported when a check fails.
      EXPECT_EQ(h.error("save_app_state", doc(revision + 7, c.changes)), json::parse(c.expected));
    }
  }
  // Three cases pass, so the file ends at revision 3. A refused save that still raised the number
  // would show here.
  EXPECT_EQ(h.ok("get_app_state")["revision"], revision);
}

TEST_F(SettingsCommands, TheDocumentIsReadWithItsDefaultsAndForms) {
  json d = json::parse(kDefaultState);
  d.erase("repos");
  d.erase("locale");
  // The null last_branch_base is expected to vanish on the way back, while the empty "zeta" entry
  // stays as {}.
  d["recent"] = {{"zeta", json::object()}, {"alpha", {{"last_template", "feat"}, {"last_branch_base", nullptr}}}};
  EXPECT_EQ(h.ok("save_app_state", json{{"newState", d}}.dump()), 1);
  auto read = h.ok("get_app_state");
  EXPECT_EQ(read["repos"].dump(), "[]");
  EXPECT_EQ(read["locale"], "es");
  // Maps arrive as generic values, so they are stored in key order.
  EXPECT_EQ(read["recent"].dump(), R"({"alpha":{"last_template":"feat"},"zeta":{}})");

  // Mixes the two accepted template forms, a bare string and an object, and leaves out "enabled"
  // to see its default.
  json repo = {{"name", "app"},
               {"path", "/w/app"},
               {"worktree_alias_templates", json::array({"feat-*", json{{"pattern", "fix-*"}, {"default_color", "#f00"}}})},
               {"worktree_appearance", {{"wt1", {{"title", "T"}}}, {"wt2", {{"pr_url", "https://x/1"}}}}}};
  d = json::parse(kDefaultState);
  // The save above raised the revision to 1, so this one has to start from there.
  d["revision"] = 1;
  d["repos"] = json::array({repo});
  EXPECT_EQ(h.ok("save_app_state", json{{"newState", d}}.dump()), 2);
  auto r = h.ok("get_app_state")["repos"][0];
  // Comparing the dumped text checks key order as well as values. The bare "feat-*" comes back as
  // an object with a null colour.
  EXPECT_EQ(r["worktree_alias_templates"].dump(),
            R"([{"pattern":"feat-*","default_color":null},{"pattern":"fix-*","default_color":"#f00"}])");
  // A missing title or color is written as null, but a missing pr_url is left out, as wt1 shows.
  EXPECT_EQ(r["worktree_appearance"].dump(),
            R"({"wt1":{"title":"T","color":null},"wt2":{"title":null,"color":null,"pr_url":"https://x/1"}})");
  EXPECT_EQ(r["enabled"], true);
}

TEST_F(SettingsCommands, AnUnreadableDocumentIsRefusedBeforeAnythingIsWritten) {
  json no_schema = json::parse(kDefaultState);
  no_schema.erase("schema_version");
  json no_path = json::parse(kDefaultState);
  no_path["repos"] = json::array({json{{"name", "app"}}});
  json bad_enum = json::parse(kDefaultState);
  bad_enum["clean_guard_mode"] = "sometimes";
  // The array form with no values lacks the required schema_version.
  for (const json& d : {no_schema, no_path, bad_enum, json::array()}) {
    app::Reply r = h.call("save_app_state", json{{"newState", d}}.dump());
    EXPECT_FALSE(r.ok);
    // The refusal comes from reading the arguments, so the answer is a plain JSON string, not an
    // object with a code. Just the fixed start is compared, since the rest differs by cause.
    EXPECT_TRUE(r.json.starts_with("\"invalid args `newState` for command `save_app_state`: ")) << r.json;
  }
  EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(SettingsCommands, OfConcurrentSavesFromOneRevisionExactlyOneWins) {
  std::vector<std::future<app::Reply>> calls;
  // All twenty saves are started before the first answer is awaited, so they can overlap. Each
  // carries its own root but the same revision 0.
  for (int i = 0; i < 20; ++i) calls.push_back(h.start("save_app_state", doc(0, {{"root", "/r" + std::to_string(i)}})));
  int won = 0;
  for (auto& f : calls) {
    app::Reply r = f.get();
    if (r.ok) {
      ++won;
      EXPECT_EQ(r.json, "1");
    } else {
      // Every loser sees 1: once one save lands, no other save from 0 can pass and move the number
      // further.
      EXPECT_EQ(json::parse(r.json), json::parse(R"({"actual":1,"code":"state_conflict","expected":0})"));
    }
  }
  EXPECT_EQ(won, 1);
  EXPECT_EQ(h.ok("get_app_state")["revision"], 1);
}

// Stands outside the fixture, which would set LOCALAPPDATA. The other two variables are cleared as
// well, so no fallback folder can be found.
TEST(SettingsCommandsNoDataFolder, ThePathCannotBeResolved) {
  test::ScopedEnv local("LOCALAPPDATA", nullptr);
  test::ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  test::ScopedEnv home("HOME", nullptr);
  CommandHarness h;
  const json expected = json::parse(R"({"cause":"LOCALAPPDATA is not set","code":"io","context":"resolve state.yaml"})");
  EXPECT_EQ(h.error("get_app_state"), expected);
  // The document itself is valid, so its arguments are read without error and the save fails where
  // the path is resolved, with the same answer as the read.
  EXPECT_EQ(h.error("save_app_state", R"({"newState":)" + kDefaultState + "}"), expected);
}

}  // namespace
