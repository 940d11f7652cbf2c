// The headless runner, run as a program over the real command table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/claude_fixtures.h"
#include "tests/support/test_env.h"

namespace {

std::vector<std::string> run_invoke(const std::string& input) {
  test::TempDir dir;
  test::ScopedEnv local("LOCALAPPDATA", dir.path().c_str());
  auto r = test::run({KORVANE_BINARY_DIR "/desktop/korvane-invoke"}, dir.path(), input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HeadlessRunner, AnswersEachRequestLine) {
  auto lines = run_invoke(
      R"({"id":"a","cmd":"get_Workspace","args":{}})" "\n"
      R"({"id":7,"cmd":"get_task","args":{}})" "\n"
      R"({"cmd":"get_task","args":{"taskId":"1"}})" "\n"
      "\n"
      R"({"id":[1],"cmd":"get_task_events","args":{"taskId":42,"afterSeq":0}})" "\n"
      R"({"id":"io","cmd":"delete_path","args":{"root":"/","rel":"."}})" "\n"
      R"({"id":"cfg","cmd":"get_configurator_readme","args":{"configuratorId":"nope"}})" "\n");
  std::set<std::string> got(lines.begin(), lines.end());
  const std::set<std::string> expected = {
      R"({"id":"a","error":"Command get_Workspace not found"})",
      R"({"id":7,"error":"invalid args `taskId` for command `get_task`: command get_task missing required key taskId"})",
      R"({"id":3,"error":"invalid args `taskId` for command `get_task`: invalid type: string \"1\", expected u64"})",
      R"({"id":[1],"ok":{"events":[],"dropped_events":0}})",
      R"({"id":"io","error":{"cause":"the path must name an entry inside its folder","code":"io","context":"relative path ."}})",
      R"({"id":"cfg","error":{"code":"configurator_not_found","id":"nope"}})",
  };
  EXPECT_EQ(got, expected);
}

TEST(HeadlessRunner, ConfiguratorCommandsAnswerOnceTheFolderIsPrepared) {
  // Sent before the extraction can have ended: the answer waits for it.
  auto lines = run_invoke(R"({"id":1,"cmd":"get_configurators","args":{}})" "\n");
  ASSERT_EQ(lines.size(), 1u);
  auto line = nlohmann::ordered_json::parse(lines[0]);
  ASSERT_TRUE(line.contains("ok")) << lines[0];
  const auto& listing = line["ok"];
  EXPECT_EQ(listing["stale"], false);
  EXPECT_EQ(listing["invalid"], nlohmann::ordered_json::array());
  std::vector<std::string> ids;
  for (const auto& c : listing["configurators"]) ids.push_back(c["id"]);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "triage"), ids.end()) << lines[0];
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "_template-guided"), ids.end());
}

// The window's background work starts with the first request: input without one ends at once and
// writes no configurators folder; the first request, even a rejected one, starts it.
TEST(HeadlessRunner, StartUpWorkWaitsForTheFirstRequest) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false}, {"\n  \t\r\n", false}, {"not json\n", true}, {R"({"cmd":"get_task","args":{}})" "\n", true}};
  for (const auto& [input, prepared] : cases) {
    test::TempDir dir;
    test::ScopedEnv local("LOCALAPPDATA", dir.path().c_str());
    auto r = test::run({KORVANE_BINARY_DIR "/desktop/korvane-invoke"}, dir.path(), input);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.empty(), !prepared) << input << r.out;
    EXPECT_EQ(std::filesystem::exists(dir / "KorvaneManager" / "configurators"), prepared) << input;
  }
}

TEST(HeadlessRunner, RejectsLinesThatAreNotRequests) {
  auto lines = run_invoke("not json\n[1]\n{\"id\":1}\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind(R"({"id":1,"error":"invalid request: )", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], R"({"id":2,"error":"invalid request: a request is a JSON object"})");
  EXPECT_EQ(lines[2], R"({"id":1,"error":"invalid request: missing field `cmd`"})");
}

// The runner loads the session summary cache as the window does: a second runner reads what the
// first saved, and answers the same.
TEST(HeadlessRunner, ClaudeListingsGoThroughTheSummaryCache) {
  test::TempDir data, home;
  test::claude::Projects projects;
  for (int i = 0; i < 3; ++i)
    projects.transcript("-w-app", "s" + std::to_string(i) + ".jsonl",
                        test::claude::Transcript("s" + std::to_string(i), "/w/app").user_text("prompt " + std::to_string(i)).text());
  test::ScopedEnv local("LOCALAPPDATA", data.path().c_str());
  test::ScopedEnv claude("KORVANE_CLAUDE_HOME", projects.path().c_str());
  test::ScopedEnv user("USERPROFILE", home.path().c_str());
  const std::string request = R"({"id":1,"cmd":"list_all_sessions","args":{"tool":"claude"}})" "\n";
  // The "scan de sesiones" lines of the runs so far, from the log file in the data folder.
  auto scan_lines = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data.path()))
      if (e.path().filename() == "korvane-manager.log") {
        std::istringstream in(test::read_file(e.path()));
        for (std::string line; std::getline(in, line);)
          if (line.find("scan de sesiones") != std::string::npos) out.push_back(line);
      }
    return out;
  };
  auto list = [&](const char* cache_switch) {
    std::optional<test::ScopedEnv> off;
    if (cache_switch) off.emplace("KORVANE_SESSION_CACHE", cache_switch);
    auto r = test::run({KORVANE_BINARY_DIR "/desktop/korvane-invoke"}, data.path(), request);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };

  const std::string first = list(nullptr);
  EXPECT_NE(first.find("prompt 2"), std::string::npos) << first;
  bool saved = false;
  for (const auto& e : std::filesystem::recursive_directory_iterator(data.path()))
    saved = saved || e.path().filename() == "session-summary-cache.json";
  EXPECT_TRUE(saved);
  EXPECT_EQ(list(nullptr), first);
  auto scans = scan_lines();
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_NE(scans[0].find(R"("fulls":3)"), std::string::npos) << scans[0];
  EXPECT_NE(scans[1].find(R"("hits":3)"), std::string::npos) << scans[1];

  // Switched off: no cache, so the scan logs no cache line, and the answer stays the same.
  EXPECT_EQ(list("0"), first);
  EXPECT_EQ(scan_lines().size(), 2u);
}

}  // namespace
