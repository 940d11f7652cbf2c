// The settings and task commands through the built headless runner.
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/state/app_state_json.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The runner processes inherit LOCALAPPDATA from this one, so each works on the temporary folder.
// Nothing but the files there carries over from one batch to the next.
class InvokeRunner : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv local{"LOCALAPPDATA", home.path().c_str()};

  fs::path state_file() const { return home / "KorvaneManager" / "state.yaml"; }

  // Runs one batch of requests in a process of its own; answers each answer line by its id ("ok"
  // or "error" kept). Safe to call from several threads at once.
  static std::map<std::string, json> invoke(const std::vector<json>& requests) {
    // dump() without indentation escapes line breaks inside strings, so each request takes exactly
    // one line of input.
    std::string input;
    for (const json& r : requests) input += r.dump() + "\n";
    auto result = test::run({KORVANE_BINARY_DIR "/desktop/korvane-invoke"}, {}, input);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::map<std::string, json> answers;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      json j = json::parse(line);
      // Lines without an id are dropped, though they must still be valid JSON. Answers are stored
      // by id, so ids must differ within a batch: a repeated one would overwrite its twin and make
      // the count below fall short.
      if (j.contains("id")) answers[j["id"].get<std::string>()] = j;
    }
    EXPECT_EQ(answers.size(), requests.size()) << result.out;
    return answers;
  }

  static json request(std::string id, std::string cmd, json args = json::object()) {
    return {{"id", std::move(id)}, {"cmd", std::move(cmd)}, {"args", std::move(args)}};
  }
  // The shortest record the tests save: schema_version is required, and the fields left out take
  // their defaults.
  static json state_doc(std::uint64_t revision) {
    return {{"schema_version", 1}, {"revision", revision}};
  }
};

TEST_F(InvokeRunner, SettingsCommands) {
  auto a = invoke({request("get", "get_app_state")});
  const json& st = a["get"]["ok"];
  EXPECT_EQ(st.size(), 19u);
  EXPECT_EQ(st, json::parse(*state::serialize_app_state(state::default_app_state())));
  EXPECT_FALSE(fs::exists(state_file()));

  std::vector<json> saves;
  // Twenty saves from revision 0 go to a single process here; the test with separate processes
  // covers the other kind of contention.
  for (int i = 0; i < 20; ++i) saves.push_back(request("s" + std::to_string(i), "save_app_state", {{"newState", state_doc(0)}}));
  int won = 0;
  for (auto& [id, answer] : invoke(saves)) {
    if (answer.contains("ok")) {
      ++won;
      EXPECT_EQ(answer["ok"], 1);
    } else {
      EXPECT_EQ(answer["error"], json::parse(R"({"actual":1,"code":"state_conflict","expected":0})"));
    }
  }
  EXPECT_EQ(won, 1);

  // The winning save left the file at revision 1, so these documents are current and can fail only
  // on their settings.
  json bad_clean = state_doc(1);
  bad_clean["clean_parallel_deletes"] = 17;
  json bad_path = state_doc(1);
  bad_path["tortoisegit_path"] = "C:\\x<y";
  json modes = state_doc(1);
  modes["repo_modes"] = {{"modes", json::array({json{{"id", "m1"}, {"name", "Uno"}, {"repos", json::array({"a"})}}})}};
  a = invoke({request("clean", "save_app_state", {{"newState", bad_clean}}),
              request("path", "save_app_state", {{"newState", bad_path}}),
              request("mode", "apply_repo_mode", {{"modeId", "M1"}}),
              request("tasks", "list_tasks")});
  EXPECT_EQ(a["clean"]["error"],
            json::parse(R"({"code":"invalid_clean_setting","field":"clean_parallel_deletes","max":16,"min":1,"value":17})"));
  EXPECT_EQ(a["path"]["error"],
            json::parse(R"({"cause":"invalid character '<'","code":"invalid_tortoise_git_path","path":"C:\\x<y"})"));
  // No modes have been stored yet, so the lookup fails and the error repeats the requested id as
  // its name.
  EXPECT_EQ(a["mode"]["error"], json::parse(R"({"code":"repo_mode_not_found","name":"M1"})"));
  EXPECT_EQ(a["tasks"]["ok"], json::array());

  // Answering 2 shows that the two refused saves left the revision at 1.
  EXPECT_EQ(invoke({request("save", "save_app_state", {{"newState", modes}})})["save"]["ok"], 2);
  a = invoke({request("apply", "apply_repo_mode", {{"modeId", "m1"}})});
  EXPECT_EQ(a["apply"]["ok"]["repo_modes"]["active_id"], "m1");
  // Applying a mode changes the record, so it raises the revision just as a save does, from 2 to
  // 3; clearing it below gives 4.
  EXPECT_EQ(a["apply"]["ok"]["revision"], 3);
  a = invoke({request("clear", "clear_repo_mode"), request("task", "get_task", {{"taskId", 1}})});
  EXPECT_TRUE(a["clear"]["ok"]["repo_modes"]["active_id"].is_null());
  EXPECT_EQ(a["clear"]["ok"]["revision"], 4);
  // An unknown task id is answered with a null under "ok", not with an error.
  EXPECT_TRUE(a["task"]["ok"].is_null());
}

// Separate processes (window, command line) saving from the same revision at once: exactly one
// save lands, every other one sees it and is refused, and no save is lost or half done.
TEST_F(InvokeRunner, ConcurrentProcessesSaveOneAtATime) {
  constexpr int kProcesses = 20;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates; no lock is needed.
  std::vector<json> answers(kProcesses);
  {
    // Leaving this block destroys the jthreads, which joins them, so every answer is complete
    // before it is read below.
    std::vector<std::jthread> runners;
    for (int i = 0; i < kProcesses; ++i)
      runners.emplace_back([&answers, i] {
        json next = state_doc(0);
        // The locale marks whose save it is, so the file can later be matched with the process
        // that was told it won.
        next["locale"] = "p" + std::to_string(i);
        answers[i] = invoke({request("save", "save_app_state", {{"newState", next}})})["save"];
      });
  }
  std::vector<std::string> winners;
  for (int i = 0; i < kProcesses; ++i) {
    if (answers[i].contains("ok")) {
      winners.push_back("p" + std::to_string(i));
      EXPECT_EQ(answers[i]["ok"], 1);
    } else {
      EXPECT_EQ(answers[i]["error"], json::parse(R"({"actual":1,"code":"state_conflict","expected":0})")) << i;
    }
  }
  // Stops the test here unless there is one winner, because winners[0] is read below.
  ASSERT_EQ(winners.size(), 1u);
  const json on_disk = invoke({request("get", "get_app_state")})["get"]["ok"];
  EXPECT_EQ(on_disk["revision"], 1);
  EXPECT_EQ(on_disk["locale"], winners[0]);
  std::vector<std::string> names;
  // The runner also writes out the configurators folder (under its own lock).
  for (const auto& e : fs::directory_iterator(state_file().parent_path()))
    if (std::string name = e.path().filename().string(); !name.starts_with("configurators") && name != "logs")
      names.push_back(name);
  // Directory iteration has no fixed order, so the names are sorted before comparing. The lock
  // file is expected to stay after the saves.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"state.yaml", "state.yaml.lock"})) << "no temporary file is left";
}

}  // namespace
