/*
 * Checks the config pack commands from the request down to the files they leave behind. Most tests
 * share a fixture that empties the packs folder, creates git repositories with chosen origins and
 * registers them through test::write_state. They then compare replies, key order included, with
 * pack files written by hand or imported. One test runs the separate korvane-invoke program
 * instead, because the exclude blocks are rewritten by a background job that has finished once
 * that process exits.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/state/storage.h"
#include "desktop/host/command_test_harness.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Each test starts without packs and with registered repositories of its own.
class ConfigPackCommands : public ::testing::Test {
 protected:
  // The data folder is not created per test, so packs left by an earlier test have to be removed
  // first, and TearDown removes this test's own.
  void SetUp() override {
    packs_ = *state::data_dir() / "config-packs";
    fs::remove_all(packs_);
  }
  void TearDown() override { fs::remove_all(packs_); }

  // A registered clone whose origin is `origin` (none: no remote).
  state::RepoEntry repo(const std::string& name, const std::optional<std::string>& origin) {
    // The entry is only returned here; it becomes registered when the test passes it to
    // test::write_state.
    const fs::path p = dir_ / name;
    fs::create_directories(p);
    test::git(p, {"init", "-q"});
    if (origin) test::git(p, {"remote", "add", "origin", *origin});
    return test::repo_entry(name, p);
  }

  // Writes a pack outside the packs folder, as input for preview and import.
  fs::path source(const std::string& file, const std::string& text) {
    const fs::path p = dir_ / file;
    test::write_file(p, text);
    return p;
  }

  test::TempDir dir_;
  fs::path packs_;
};

// Each of the four repositories leads to a different match: Api by origin, Split by two origins at
// once, local by name, Gone not at all. The text ends in a newline at the top level, so tests can
// append another field or a comment to it.
const std::string kTeamPack =
    "schema_version: 2\npack:\n  id: team-tools\n  name: Team tools\n  version: 4\n  generated_at: '2024-05-01'\n"
    "repos:\n"
    "  - name: Api\n    origin_url: https://host/org/api.git\n    default_branch: main\n"
    "    commands: [{id: Api/build, name: Build, command: make, category: debug}]\n"
    "    excludes: [build/, .cache/]\n    favorites: [develop]\n"
    "  - name: Split\n    origin_url: https://host/org/docs\n    origin_aliases: ['git@host:org/web']\n"
    "  - name: local\n    origin_url: https://host/org/local\n"
    "  - name: Gone\n    origin_url: https://host/org/gone\n";

// The origins are spelled differently on purpose of matching: the clone of api uses the ssh form
// without a scheme and the pack uses https, and both must give the same identity.
TEST_F(ConfigPackCommands, ListShowsMatchesCollisionsAndBrokenFiles) {
  const auto api = repo("api", "git@host:org/api.git");
  const auto web = repo("web", "https://host/org/web");
  // Without a remote there is no origin to compare, so this one can be matched by name alone, and
  // with different case: "local" against "Local".
  const auto local = repo("Local", std::nullopt);
  const auto docs = repo("docs", "https://host/org/docs");
  test::write_state({api, web, local, docs});
  // The packs folder does not exist at this point; that gives empty lists and not an error.
  EXPECT_EQ(test::CommandHarness().ok("list_config_packs").dump(), R"({"packs":[],"collisions":[],"broken":[]})");

  fs::create_directories(packs_);
  test::write_file(packs_ / "team-tools.yaml", kTeamPack);
  // Defines the same command id as the team pack, which causes the collision expected below.
  test::write_file(packs_ / "other.yaml",
                   "schema_version: 2\npack: {id: other, name: Other}\nrepos:\n  - name: Api\n"
                   "    origin_url: https://host/org/api\n    commands: [{id: Api/build, name: B, command: x}]\n");
  test::write_file(packs_ / "broken.yaml", "schema_version: 2\npack: {id: Bad, name: B}\n");
  // Only the lower-case .yaml ending is picked up. If this file or the next were read, the lists
  // would hold more than the two packs and two broken files expected.
  test::write_file(packs_ / "ignored.yml", kTeamPack);
  test::write_file(packs_ / "IGNORED.YAML", kTeamPack);
  // Opening a FIFO for reading normally blocks until a writer appears, so the listing has to
  // notice the file type instead of waiting for content.
  ASSERT_EQ(::mkfifo((packs_ / "fifo.yaml").c_str(), 0600), 0);

  test::CommandHarness h;
  const ordered_json list = h.ok("list_config_packs", "{}");
  ASSERT_EQ(list["packs"].size(), 2u);
  // "other" comes first in the list, so the team pack is at index 1.
  const ordered_json& team = list["packs"][1];
  std::vector<std::string> keys;
  // ordered_json keeps the keys in the order they were written; plain json would sort them.
  for (const auto& [k, v] : team.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "version", "generated_at", "repos"}));
  EXPECT_EQ(team["version"], 4);
  EXPECT_EQ(team["generated_at"], "2024-05-01");

  const ordered_json& first = team["repos"][0];
  // The expected text is parsed and dumped again to drop its line breaks and spaces while keeping
  // the key order.
  EXPECT_EQ(first.dump(),
            ordered_json::parse(R"({"name":"Api","origin_url":"https://host/org/api.git","origin_aliases":[],
              "default_branch":"main","commands":[{"id":"Api/build","name":"Build","command":"make","category":"debug"}],
              "excludes":["build/",".cache/"],"favorites":["develop"],"matched_by":"origin","resolved_name":"api",
              "resolved_path":")" + api.path.string() + R"(","match_status":"matched","ambiguous_matches":[]})")
                .dump());
  // origin_url leads to docs and the alias to web. With two candidates neither is chosen, and both
  // are reported.
  EXPECT_EQ(team["repos"][1]["match_status"], "ambiguous");
  EXPECT_EQ(team["repos"][1]["matched_by"], nullptr);
  EXPECT_EQ(team["repos"][1]["ambiguous_matches"].dump(),
            json::array({{{"name", "docs"}, {"path", docs.path.string()}}, {{"name", "web"}, {"path", web.path.string()}}})
                .dump());
  EXPECT_EQ(team["repos"][2]["matched_by"], "name");
  EXPECT_EQ(team["repos"][2]["resolved_name"], "Local");
  EXPECT_EQ(team["repos"][3]["match_status"], "unmatched");
  EXPECT_EQ(team["repos"][3]["resolved_path"], nullptr);

  // The collision is reported once, with "other" as the winner, which is also the first of the two
  // in the list.
  EXPECT_EQ(list["collisions"].dump(), R"([{"id":"Api/build","winner_pack":"other","loser_pack":"team-tools"}])");
  ASSERT_EQ(list["broken"].size(), 2u);
  EXPECT_EQ(list["broken"][0]["path"], (packs_ / "broken.yaml").string());
  EXPECT_EQ(list["broken"][0]["cause"], "invalid config pack at \"" + (packs_ / "broken.yaml").string() +
                                            "\": pack.id 'Bad' is not a valid slug (expected ^[a-z0-9][a-z0-9-]*$)");
  EXPECT_EQ(list["broken"][1]["cause"], "io: not a regular file");
}

TEST_F(ConfigPackCommands, PreviewReportsWarningsAndTheVersionItReplaces) {
  test::write_state({repo("api", "https://host/org/api")});
  // The .yml ending is fine for a file chosen by path, unlike in the packs folder. The appended
  // "owner" field is unknown, which gives a warning and not an error.
  const fs::path file = source("team.yml", kTeamPack + "owner: me\n");
  test::CommandHarness h;
  ordered_json preview = h.ok("preview_config_pack", R"({"path":")" + file.string() + R"("})");
  std::vector<std::string> keys;
  for (const auto& [k, v] : preview.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "version", "generated_at", "warnings", "replaces_version",
                                            "repos"}));
  EXPECT_EQ(preview["warnings"], json::array({"unknown top-level field 'owner' (ignored)"}));
  EXPECT_EQ(preview["replaces_version"], nullptr);
  EXPECT_EQ(preview["repos"][0]["resolved_name"], "api");
  EXPECT_FALSE(fs::exists(packs_)) << "a preview writes nothing";

  fs::create_directories(packs_);
  // The file name differs from the pack id, so the version 2 found next shows that the lookup goes
  // by id.
  test::write_file(packs_ / "hand-placed.yaml", "schema_version: 2\npack: {id: team-tools, name: Old, version: 2}\n");
  preview = h.ok("preview_config_pack", R"({"path":")" + file.string() + R"("})");
  EXPECT_EQ(preview["replaces_version"], 2);
  EXPECT_TRUE(h.ok("list_config_packs", "{}")["packs"][0].dump().find("warnings") == std::string::npos);

  // A FIFO given by path must fail at once in both commands, with the same error, instead of
  // blocking.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.yaml").c_str(), 0600), 0);
  for (const char* command : {"preview_config_pack", "import_config_pack"}) {
    const json e = h.error(command, json{{"path", (dir_ / "fifo.yaml").string()}});
    EXPECT_EQ(e["code"], "io") << command;
    EXPECT_EQ(e["context"], "read pack " + (dir_ / "fifo.yaml").string());
    EXPECT_EQ(e["cause"], "not a regular file");
  }
}

TEST_F(ConfigPackCommands, ImportInstallsTheBytesUnderTheIdAndReplaces) {
  const auto api = repo("api", "git@host:org/api.git");
  test::write_state({api});
  test::CommandHarness h;
  // The trailing YAML comment would be lost if the pack were parsed and written out again, so
  // finding it in the installed file shows that the bytes were copied.
  const fs::path yml = source("team.yml", kTeamPack + "# kept as written\n");
  // The installed name comes from the pack id: team.yml becomes team-tools.yaml.
  EXPECT_EQ(h.ok("import_config_pack", json{{"path", yml.string()}}), "team-tools");
  EXPECT_EQ(test::read_file(packs_ / "team-tools.yaml"), kTeamPack + "# kept as written\n");

  // The commands are listed under the registered name "api", not under the pack's "Api".
  EXPECT_EQ(h.ok("get_builtin_commands", json::object()).dump(),
            R"({"api":[{"category":"debug","command":"make","id":"Api/build","name":"Build"}]})");
  EXPECT_EQ(h.ok("get_builtin_favorites", json::object()), (json{{"api", {"develop"}}}));

  const std::string v5 = "schema_version: 2\npack: {id: team-tools, name: Team, version: 5}\n";
  // The source has another file name but the same id, so it replaces the installed pack instead of
  // adding a second one.
  EXPECT_EQ(h.ok("import_config_pack", json{{"path", source("v5.yaml", v5).string()}}), "team-tools");
  EXPECT_EQ(test::read_file(packs_ / "team-tools.yaml"), v5);

  // Invalid or newer packs leave the folder as it was.
  const json invalid = h.error("import_config_pack", json{{"path", source("bad.yaml", "schema_version: 2\n").string()}});
  EXPECT_EQ(invalid["code"], "config_pack_invalid");
  const json newer = h.error("import_config_pack", json{{"path", source("new.yaml", "schema_version: 3\n").string()}});
  // A newer schema has its own error code, which carries the version found.
  EXPECT_EQ(newer.dump(), R"({"code":"config_pack_incompatible","schema_version":3})");
  // Listing the folder also shows that the refused imports left no partial or temporary files.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(packs_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"team-tools.yaml"});
  EXPECT_EQ(test::read_file(packs_ / "team-tools.yaml"), v5);
}

// The headless runner ends once every job has, the background exclude pass included.
TEST(ConfigPackInvoke, ImportAndDeleteReconcileTheExcludeBlocks) {
  test::TempDir home;
  test::ScopedEnv local("LOCALAPPDATA", home.path().c_str());
  const fs::path api = home / "repos" / "api";
  fs::create_directories(api);
  test::git(api, {"init", "-q"});
  test::git(api, {"remote", "add", "origin", "git@host:org/api.git"});
  test::write_state({test::repo_entry("api", api)}, true);
  const fs::path pack = home / "team.yml";
  test::write_file(pack, kTeamPack);
  // Starts a new process for each request, so later requests see just what earlier ones left on
  // disk. Output lines without an "id" are passed over, and the first line with one is the answer.
  auto invoke = [](const json& request) {
    auto result = test::run({KORVANE_BINARY_DIR "/desktop/korvane-invoke"}, {}, request.dump() + "\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    for (std::size_t pos = 0; pos < result.out.size();) {
      const std::size_t end = result.out.find('\n', pos);
      json line = json::parse(result.out.substr(pos, end - pos));
      if (line.contains("id")) return line;
      pos = end + 1;
    }
    ADD_FAILURE() << "no answer: " << result.out;
    return json();
  };
  EXPECT_EQ(invoke({{"id", "1"}, {"cmd", "import_config_pack"}, {"args", {{"path", pack.string()}}}})["ok"], "team-tools");
  // Read after the process has ended, so the background pass has already written the block.
  const std::string block = test::read_file(api / ".git" / "info" / "exclude");
  EXPECT_NE(block.find("build/\n.cache/\n"), std::string::npos) << block;
  EXPECT_EQ(invoke({{"id", "2"}, {"cmd", "get_builtin_excludes"}, {"args", json::object()}})["ok"],
            (json{{"api", {"build/", ".cache/"}}}));

  EXPECT_EQ(invoke({{"id", "3"}, {"cmd", "delete_config_pack"}, {"args", {{"packId", "team-tools"}}}})["ok"], nullptr);
  // Deleting the pack takes its entries out of the repository again, not just out of the packs
  // folder.
  EXPECT_EQ(test::read_file(api / ".git" / "info" / "exclude").find("build/"), std::string::npos);
  EXPECT_EQ(invoke({{"id", "4"}, {"cmd", "list_config_packs"}, {"args", json::object()}})["ok"].dump(),
            R"({"broken":[],"collisions":[],"packs":[]})");
}

TEST_F(ConfigPackCommands, DeleteRefusesNonSlugsAndAnswersNullForMissingIds) {
  test::write_state({});
  test::CommandHarness h;
  // Covers parent folders, both kinds of separator, the empty id and upper case. Each must be
  // refused with the id repeated in the cause.
  for (const char* id : {"../x", "a/b", "a\\b", "", "..", "Upper"}) {
    const json e = h.error("delete_config_pack", json{{"packId", id}});
    EXPECT_EQ(e.dump(), json({{"code", "io"}, {"context", "eliminar config pack"},
                              {"cause", std::string("invalid pack id: ") + id}})
                            .dump())
        << id;
  }
  // Deleting a pack that is not there succeeds, even before the packs folder exists.
  EXPECT_EQ(h.ok("delete_config_pack", json{{"packId", "not-installed"}}), nullptr);
  fs::create_directories(packs_);
  // The content "x" is not a valid pack. Deletion goes by file name and does not parse, so a
  // damaged pack can be removed too.
  test::write_file(packs_ / "team.yaml", "x");
  EXPECT_EQ(h.ok("delete_config_pack", json{{"packId", "team"}}), nullptr);
  EXPECT_FALSE(fs::exists(packs_ / "team.yaml"));
}

TEST_F(ConfigPackCommands, UnreadableStateFailsListAndPreview) {
  // The bracket is left open, so this is not valid YAML.
  test::write_file(*state::state_path(), "schema_version: [\n");
  // With the backup gone, the broken file is the only copy of the state.
  fs::remove(fs::path(state::state_path()->string() + ".bak"));
  test::CommandHarness h;
  const json listed = h.error("list_config_packs", json::object());
  // This pack is valid, so the preview gets past parsing and its error comes from the state.
  const fs::path file = source("p.yaml", "schema_version: 2\npack: {id: p, name: P}\n");
  const json previewed = h.error("preview_config_pack", json{{"path", file.string()}});
  EXPECT_EQ(listed["code"], previewed["code"]);
  EXPECT_NE(listed["code"], "io");
  // Later tests use the same state path, so a readable state is put back.
  test::write_state({});
}

}  // namespace
