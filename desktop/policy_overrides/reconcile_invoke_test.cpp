// The reconcile pass end to end, through the built headless runner over a registered clone whose
// origin is the policy origin.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <thread>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/policy_overrides/apply_fixture.h"
#include "core/policy_overrides/recovery_index.h"
#include "core/state/storage.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace po = policy_overrides;
using nlohmann::json;

// A runner fed request by request through a pipe while it runs; its output goes to a file.
class LiveRunner {
 public:
  explicit LiveRunner(fs::path out) : out_(std::move(out)) {
    std::signal(SIGPIPE, SIG_IGN);  // a runner that died fails the test, not the test process
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program = KORVANE_BINARY_DIR "/desktop/korvane-invoke";
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) ADD_FAILURE() << "spawn failed";
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    input_ = in[1];
  }
  ~LiveRunner() { finish(); }
  void send(const json& request) const {
    const std::string line = request.dump() + "\n";
    EXPECT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // Ends the input and waits: the exit code, -1 for a signal.
  int finish() {
    if (input_ >= 0) ::close(std::exchange(input_, -1));
    if (pid_ <= 0) return exit_code_;
    int status = 0;
    ::waitpid(std::exchange(pid_, 0), &status, 0);
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }
  // The policy status payloads it sent, in order.
  std::vector<json> statuses() const {
    std::vector<json> out;
    std::ifstream lines(out_);
    for (std::string line; std::getline(lines, line);) {
      json j = json::parse(line);
      if (j.value("event", "") == "policy-overrides-status") out.push_back(j["payload"]);
    }
    return out;
  }

 private:
  fs::path out_;
  pid_t pid_ = 0;
  int input_ = -1;
  int exit_code_ = -1;
};

struct RunnerRun {
  int exit_code = 0;
  std::map<std::string, json> answers;  // by id
  std::vector<json> statuses;           // the policy status payloads, in order
};

class PolicyRunner : public ::testing::Test {
 protected:
  po::test_support::ApplyClone c{false};
  test::TempDir local;
  test::ScopedEnv env{"LOCALAPPDATA", local.path().c_str()};
  fs::path index = local / "KorvaneManager" / po::kRecoveryIndexFile;

  void SetUp() override {
    auto s = state::default_app_state();
    state::RepoEntry e;
    e.name = "policy";
    e.path = c.path;
    s.repos.push_back(e);
    ASSERT_TRUE(state::write_state_file(local / "KorvaneManager" / "state.yaml", s));
  }

  static RunnerRun invoke(const std::vector<json>& requests, bool startup) {
    std::string input;
    for (const json& r : requests) input += r.dump() + "\n";
    std::vector<std::string> argv{KORVANE_BINARY_DIR "/desktop/korvane-invoke"};
    if (startup) argv.emplace_back("--startup-reconcile");
    auto result = test::run(argv, {}, input);
    RunnerRun out{.exit_code = result.exit_code, .answers = {}, .statuses = {}};
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      json j = json::parse(line);
      if (j.contains("id")) out.answers[j["id"].get<std::string>()] = j;
      else if (j["event"] == "policy-overrides-status") out.statuses.push_back(j["payload"]);
    }
    return out;
  }
  static json request(std::string id, std::string cmd, json args = json::object()) {
    return {{"id", std::move(id)}, {"cmd", std::move(cmd)}, {"args", std::move(args)}};
  }
  // Saves the settings with the feature switched off; answers the run of the save.
  static RunnerRun switch_off() {
    RunnerRun got = invoke({request("get", "get_app_state")}, false);
    json st = got.answers["get"]["ok"];
    st["policy_overrides_enabled"] = false;
    RunnerRun saved = invoke({request("save", "save_app_state", {{"newState", st}})}, false);
    EXPECT_TRUE(saved.answers["save"].contains("ok")) << saved.answers["save"];
    return saved;
  }

  json entry(const std::string& state) const {
    return {{"repo_path", c.path.string()},
            {"repo_name", "policy"},
            {"status", {{"state", state}, {"reason", nullptr}, {"paths", json::array()}}},
            {"error", nullptr}};
  }
  // checking, the pass's entry, checking done: versions 1 to 3 of a fresh process.
  std::vector<json> one_pass(const std::string& state) const {
    const json repos = json::array({entry(state)});
    return {{{"version", 1}, {"checking", true}, {"repos", json::array()}, {"error", nullptr}},
            {{"version", 2}, {"checking", true}, {"repos", repos}, {"error", nullptr}},
            {{"version", 3}, {"checking", false}, {"repos", repos}, {"error", nullptr}}};
  }
  bool hidden() const { return !fs::exists(c.path / ".claude/settings.json") && !fs::exists(c.path / "opencode.json"); }
};

TEST_F(PolicyRunner, SlowTheStartUpPassAppliesAndSwitchingOffRestores) {
  const auto contents = c.protected_contents();
  const std::string config = c.local_config();

  RunnerRun started = invoke({}, true);
  EXPECT_EQ(started.exit_code, 0);
  EXPECT_EQ(started.statuses, one_pass("applied"));
  EXPECT_TRUE(hidden());

  // Without the option the runner asks for no pass of its own.
  EXPECT_TRUE(invoke({request("get", "get_app_state")}, false).statuses.empty());

  RunnerRun saved = switch_off();
  EXPECT_EQ(saved.statuses, one_pass("inactive"));
  EXPECT_EQ(c.protected_contents(), contents);
  EXPECT_EQ(c.local_config(), config);
}

TEST_F(PolicyRunner, AFinishedCloneTaskAsksForAPass) {
  const fs::path parent = local / "clones";
  RunnerRun r = invoke({request("clone", "start_clone_repo_task", {{"url", c.repos.origin().string()}, {"parentDir", parent.string()}})},
                 false);
  ASSERT_TRUE(r.answers["clone"].contains("ok")) << r.answers["clone"];
  ASSERT_GE(r.statuses.size(), 2u);
  EXPECT_EQ(r.statuses.front()["checking"], true);
  EXPECT_EQ(r.statuses.back()["checking"], false);
  const json& repos = r.statuses.back()["repos"];
  EXPECT_NE(std::find(repos.begin(), repos.end(), entry("applied")), repos.end()) << repos;
}

TEST_F(PolicyRunner, SlowKilledDuringAPassThenANewStartConverges) {
  const auto contents = c.protected_contents();
  const std::string config = c.local_config();
  const std::string readme = test::read_file(c.path / "README.md");
  {
    test::ScopedEnv kill("KORVANE_INVOKE_KILL_AT", "reapply");
    RunnerRun killed = invoke({}, true);
    EXPECT_EQ(killed.exit_code, -1);
  }
  // The interrupted apply is listed for the next start.
  EXPECT_EQ(po::recovery_index_paths(index).value_or(std::vector<fs::path>{}), std::vector<fs::path>{c.path});

  RunnerRun restarted = invoke({}, true);
  EXPECT_EQ(restarted.exit_code, 0);
  EXPECT_EQ(restarted.statuses, one_pass("applied"));
  EXPECT_TRUE(hidden());
  EXPECT_EQ(test::read_file(c.path / "README.md"), readme);

  switch_off();
  EXPECT_EQ(c.protected_contents(), contents);
  EXPECT_EQ(c.local_config(), config);
  EXPECT_EQ(test::git(c.path, {"status", "--porcelain"}), "");
}

// Two processes on one data folder, each asking for a pass after every change of the setting, which
// flips twelve times at random moments while their passes run: no pass meets the other's half-done
// work, every round ends with both runners' last pass done on the final setting, and with the
// feature off every protected file is back on disk.
TEST_F(PolicyRunner, SlowTwoRunnersFlippingTheSettingConverge) {
  const auto contents = c.protected_contents();
  const std::string config = c.local_config();
  const fs::path state_file = local / "KorvaneManager" / "state.yaml";
  auto set_enabled = [&](bool on) {
    auto saved = state::update_state_file(state_file, [on](state::AppState& s) -> errors::Result<bool> {
      s.policy_overrides_enabled = on;
      return true;
    });
    ASSERT_TRUE(saved) << errors::debug_core_error(saved.error());
  };
  // Fails at once (no such repository) and asks for a pass all the same.
  const json ask = request("ask", "clear_stale_git_lock_cmd",
                           {{"repoPath", (local / "none").string()}, {"lockPath", (local / "none/index.lock").string()}});
  std::mt19937 random(62);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool final_on = round % 2 == 1;
    LiveRunner a(local / "a.out"), b(local / "b.out");
    for (int flip = 0; flip < 12; ++flip) {
      set_enabled(flip % 2 == 0);
      a.send(ask);
      b.send(ask);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
    }
    set_enabled(final_on);
    a.send(ask);
    b.send(ask);
    ASSERT_EQ(a.finish(), 0);
    ASSERT_EQ(b.finish(), 0);
    for (const LiveRunner* r : {&a, &b}) {
      const std::vector<json> seen = r->statuses();
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back()["repos"], json::array({entry(final_on ? "applied" : "inactive")}));
      // No pass on the way met the other's half-done work.
      for (const json& s : seen)
        for (const json& e : s["repos"]) EXPECT_TRUE(e["error"].is_null() && e["status"]["reason"].is_null()) << e;
    }
    if (final_on) {
      EXPECT_TRUE(hidden());
    } else {
      EXPECT_EQ(c.protected_contents(), contents);
      EXPECT_EQ(c.local_config(), config);
      EXPECT_EQ(test::git(c.path, {"status", "--porcelain"}), "");
    }
    if (HasFailure()) break;
  }
}

}  // namespace
