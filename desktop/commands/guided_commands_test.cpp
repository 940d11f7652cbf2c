/*
 * Runs the guided and triage session commands in a test application and checks what they leave
 * behind: session folders, state.yaml, console launches and log lines. The fixture redirects the
 * data folder, the terminal and the claude executable to files of its own and writes two
 * configurators, "g" and "triage". A typical test seeds state.yaml, calls a command, then reads
 * the folders and the file back. The terminal stub records its calls while the test goes on, so
 * those records are polled for.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/state/storage.h"
#include "desktop/commands/configurator_fixtures.h"
#include "tests/support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Looks like an API key and its JSON form differs from it.
const std::string kSecret = "sk-live-Zq8\"Xw\\3nB7mK2pL9vR4tY6";

// Member order matters, since members are built top to bottom and destroyed in reverse.
// LOCALAPPDATA needs the path of local_ and must be set before the application in c is built;
// term_calls_ needs the folder in c.
class GuidedCommands : public ::testing::Test {
 protected:
  test::PowerShellStub ps_;
  test::TempDir local_;
  test::ScopedEnv localappdata_{"LOCALAPPDATA", local_.path().c_str()};
  test::ConfiguratorsApp c;
  fs::path term_calls_ = c.dir / "term-calls";
  // Optional because it can be set only once SetUp has written the script it points to.
  std::optional<test::ScopedEnv> term_;
  fs::path data_ = local_ / "KorvaneManager";

  void SetUp() override {
    // Published while still empty. Configurators are opened when a command runs, so the ones
    // written further down are found.
    c.publish();
    fs::create_directories(term_calls_);
    test::write_script(c.dir / "term-bin" / "term", test::recording_stub(term_calls_));
    term_.emplace("KORVANE_TERMINAL", (c.dir / "term-bin" / "term").c_str());
    // Starting the console needs a claude executable on the PATH; tests remove this one to make
    // the launch fail.
    test::write_script(ps_.bin() / "claude", "echo '2.1.0 (Claude Code)'\n");
    // Credentials are declared but not required, so plans with and without them can both start a
    // session.
    c.guided_configurator(
        "g", R"(,"inputs":[{"type":"text","key":"name","label":"Nombre"},)"
             R"({"type":"text","key":"b","label":"B"}],)"
             R"("credentials_required":false,"credentials":[{"type":"string","key":"apiKey","label":"Key"}])");
    // The inbox must exist, so a default one has to be created before the session is built.
    c.guided_configurator("triage", R"(,"hidden":true,"inputs":[{"type":"folder","key":"inbox",)"
                                    R"("label":"Bandeja de informes","must_exist":true}])");
  }

  // state.yaml with remembered values for "first" and "g" and a credentials file for "g".
  fs::path seed_state() {
    state::AppState s;
    // A known start value: one successful store makes it 5, a second one 6.
    s.revision = 4;
    // Placed before "g" so that a test can see the order of entries survive an update.
    s.configurators.remembered_inputs.insert_or_assign("first", {{"x", "1"}});
    s.configurators.remembered_inputs.insert_or_assign("g", {{"old", "gone"}, {"name", "Eva"}});
    s.configurators.credentials_files.insert_or_assign("g", "/creds/g.yaml");
    const fs::path path = data_ / "state.yaml";
    EXPECT_TRUE(state::write_state_file(path, s));
    return path;
  }
  // Gives an empty list when the folder does not exist, so tests can also use it to show that no
  // session was created.
  std::vector<fs::path> session_folders(const std::string& id) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(data_ / "guided-sessions" / id, ec), end; !ec && it != end; ++it)
      out.push_back(it->path());
    return out;
  }
  std::vector<test::StubCall> terminal_calls() {
    // Waits at most 500 times 10 ms, about 5 seconds, for the first recorded call. After that it
    // returns what is there, so a console that did not open fails the caller's count instead of
    // hanging the test.
    for (int i = 0; i < 500 && !fs::exists(term_calls_ / "1.cwd"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return test::recorded_calls(term_calls_);
  }
};

// Covers the whole successful path: the answer, the session folder, the stored values and the
// console's working folder.
TEST_F(GuidedCommands, StartStoresExactlyTheValuesAndOpensTheConsole) {
  const fs::path state_file = seed_state();
  const auto answer =
      c.h.ok("start_guided_session",
             R"({"plan":{"configurator_id":"g","values":{"name":"Ana","b":"2"},"credentials_file":null,)"
             R"("credentials":null,"unknown":[1]},"launch":null})");
  const auto sessions = session_folders("g");
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_EQ(answer.size(), 2u);
  // Sorted keys would put launch_prompt first, so this checks the order in which the answer was
  // written.
  EXPECT_EQ(answer.begin().key(), "session_dir");
  EXPECT_EQ(answer["session_dir"], sessions[0].string());
  // The file ends with a newline that the prompt in the answer does not have.
  EXPECT_EQ(test::read_file(sessions[0] / "launch-prompt.txt"), answer["launch_prompt"].get<std::string>() + "\n");

  auto st = state::read_state_file(state_file);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->revision, 5u);
  const auto& remembered = st->configurators.remembered_inputs;
  ASSERT_EQ(remembered.size(), 2u);
  EXPECT_EQ(remembered.entries()[0].first, "first");  // an existing entry keeps its place
  EXPECT_EQ(remembered.entries()[1].first, "g");
  // The entry is replaced, not merged: "old" is gone and "name" went from Eva to Ana.
  EXPECT_EQ(*remembered.find("g"), (state::OrderedMap<std::string>{{"b", "2"}, {"name", "Ana"}}));
  // The plan's credentials file is null, and storing the values leaves the remembered file as it
  // was.
  EXPECT_EQ(*st->configurators.credentials_files.find("g"), fs::path("/creds/g.yaml"));

  const auto calls = terminal_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cwd, sessions[0]);

  // launch false changes nothing: the console opens too.
  c.h.ok("start_guided_session", R"({"plan":["g",{"name":"Luz","b":"3"},null,null],"launch":false})");
  // This plan came as an array, read by position as configurator id, values, credentials file and
  // credentials. The second start gets a folder of its own and raises the revision from 5 to 6.
  EXPECT_EQ(session_folders("g").size(), 2u);
  EXPECT_EQ(state::read_state_file(state_file)->revision, 6u);
}

TEST_F(GuidedCommands, RefusedPlansAndArguments) {
  // Pairs of arguments and a piece of the expected message: a missing required field, a launch
  // that is not a boolean, and a missing plan.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"plan":{"values":{}}})", "missing field `configurator_id`"},
      {R"({"plan":{"configurator_id":"g"},"launch":"yes"})", "`launch`"},
      {R"({})", "`plan`"},
  };
  for (const auto& [args, part] : refused) {
    const app::Reply r = c.h.call("start_guided_session", args);
    EXPECT_FALSE(r.ok) << args;
    EXPECT_NE(r.json.find(part), std::string::npos) << r.json;
  }
  // Values must be texts, so the number 1 is refused.
  EXPECT_FALSE(c.h.call("start_triage_session", R"({"values":{"a":1}})").ok);
  EXPECT_TRUE(session_folders("g").empty());
  // This plan decodes well and fails later, when the configurator is opened, so the error has a
  // code and the id.
  EXPECT_EQ(c.h.error("start_guided_session", R"({"plan":{"configurator_id":"nope"}})"),
            json({{"code", "configurator_not_found"}, {"id", "nope"}}));
}

// The order of steps decides the result: the folder is built first, the console is opened next,
// and the values are stored last. A failed launch therefore leaves one folder and a state file
// that is the same byte for byte.
TEST_F(GuidedCommands, WithoutClaudeTheFolderStaysAndNothingIsRemembered) {
  const fs::path state_file = seed_state();
  const std::string before = test::read_file(state_file);
  fs::remove(ps_.bin() / "claude");
  const json error =
      c.h.error("start_guided_session", R"({"plan":{"configurator_id":"g","values":{"name":"A","b":"B"}}})");
  EXPECT_EQ(error["code"], "guided_session_failed");
  EXPECT_NE(error["cause"].get<std::string>().find("executable 'claude' not found on the PATH"), std::string::npos);
  EXPECT_EQ(session_folders("g").size(), 1u);
  EXPECT_EQ(test::read_file(state_file), before);
}

TEST_F(GuidedCommands, AStateFileThatCannotBeWrittenStillAnswersWithOneWarning) {
  fs::create_directories(data_ / "state.yaml");  // a folder where the file should be
  test::LogCapture log;
  const app::Reply r = c.h.call("start_triage_session", "{}");
  EXPECT_TRUE(r.ok) << r.json;
  std::size_t warnings = 0;
  // The command waits for the attempt to store before it answers, so the warning is already in the
  // log here.
  for (const std::string& line : log.lines()) {
    if (line.find("persist remembered configurator values failed: ") == std::string::npos) continue;
    ++warnings;
    EXPECT_NE(line.find("\"level\":\"WARN\""), std::string::npos) << line;
  }
  EXPECT_EQ(warnings, 1u) << log.text();
  EXPECT_TRUE(fs::is_directory(data_ / "state.yaml"));
}

// Without an inbox the session writes to the data folder's, created for it; what is remembered is
// what was sent.
TEST_F(GuidedCommands, TriageWithoutValuesStoresAnEmptyEntry) {
  const fs::path inbox = data_ / "triage-inbox";
  const fs::path own = c.dir / "own-inbox";
  fs::create_directories(own);
  // Arguments and the inbox the session should get. Missing, null and blank values fall back to
  // the default folder; a typed path is used as it is.
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"{}", inbox},
      {R"({"values":null,"launch":null})", inbox},
      {R"({"values":{"inbox":"  "}})", inbox},
      {json{{"values", {{"inbox", own.string()}}}}.dump(), own},
  };
  for (const auto& [args, expected] : cases) {
    const app::Reply r = c.h.call("start_triage_session", args);
    ASSERT_TRUE(r.ok) << args << r.json;
    const fs::path session = json::parse(r.json)["session_dir"].get<std::string>();
    const json record = json::parse(test::read_file(session / "session.json"));
    EXPECT_EQ(record["inputs"], json({{"inbox", expected.string()}})) << args;
    auto st = state::read_state_file(data_ / "state.yaml");
    ASSERT_TRUE(st);
    const auto* entry = st->configurators.remembered_inputs.find("triage");
    ASSERT_TRUE(entry) << args;
    const json sent = json::parse(args);
    // The blank inbox is remembered as sent, so its entry has size 1 although the session used the
    // default. Without values, or with null, the entry exists with size 0.
    EXPECT_EQ(entry->size(), sent.contains("values") && sent["values"].is_object() ? 1u : 0u) << args;
    EXPECT_TRUE(st->configurators.credentials_files.empty());
  }
  EXPECT_TRUE(fs::is_directory(inbox));
  EXPECT_EQ(session_folders("triage").size(), cases.size());
  // The stub numbers its calls from 1, so with four cases the file 4.cwd shows that the last
  // console was reached.
  const fs::path last = term_calls_ / (std::to_string(cases.size()) + ".cwd");
  for (int i = 0; i < 500 && !fs::exists(last); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::recorded_calls(term_calls_).size(), cases.size());
}

// The default inbox is no command of its own; one that cannot be made stops the start.
TEST_F(GuidedCommands, ADefaultInboxThatCannotBeMadeStopsTheStart) {
  const fs::path inbox = data_ / "triage-inbox";
  EXPECT_FALSE(c.h.try_call("get_triage_inbox"));
  // A plain file at the inbox path makes creating the folder fail.
  test::write_file(inbox, "a file in its place");
  const json refused = c.h.error("start_triage_session");
  EXPECT_EQ(refused["code"], "io");
  EXPECT_EQ(refused["context"], "create " + inbox.string());
  // The default inbox is filled in before the session is created, so its failure leaves no session
  // folder.
  EXPECT_TRUE(session_folders("triage").empty());
  // A typed inbox does not need the default.
  const fs::path own = c.dir / "own-inbox";
  fs::create_directories(own);
  EXPECT_TRUE(c.h.call("start_triage_session", json{{"values", {{"inbox", own.string()}}}}).ok);
}

TEST_F(GuidedCommands, WithoutADataFolderNothingIsCreated) {
  // All three variables are unset, so the data folder cannot be found through a fallback; the
  // assertion below confirms it. They are restored at the end of the test.
  test::ScopedEnv a("LOCALAPPDATA", nullptr), b("XDG_DATA_HOME", nullptr), h("HOME", nullptr);
  ASSERT_FALSE(state::data_dir());
  // The path of state.yaml is resolved before any session work, which is why the error names that
  // step.
  EXPECT_EQ(c.h.error("start_triage_session"),
            json({{"code", "io"}, {"context", "resolve state.yaml"}, {"cause", "LOCALAPPDATA is not set"}}));
  EXPECT_FALSE(fs::exists(data_ / "guided-sessions"));
}

TEST_F(GuidedCommands, TypedCredentialsReachNeitherSettingsNorLogNorAnswers) {
  const fs::path state_file = seed_state();
  test::LogCapture log;
  const json plan = {
      {"plan",
       {{"configurator_id", "g"}, {"values", {{"name", "Ana"}, {"b", "x"}}}, {"credentials", {{"apiKey", kSecret}}}}}};
  const app::Reply ok = c.h.call("start_guided_session", plan);
  ASSERT_TRUE(ok.ok) << ok.json;
  // A credentials map of the wrong shape is refused without quoting it.
  const app::Reply refused =
      c.h.call("start_guided_session", json{{"plan", {{"configurator_id", "g"}, {"credentials", kSecret}}}});
  EXPECT_FALSE(refused.ok);
  // Here the map is right but the value is a list holding the secret; the refusal may name the
  // key, not the value.
  const app::Reply refused_value = c.h.call(
      "start_guided_session", json{{"plan", {{"configurator_id", "g"}, {"credentials", {{"apiKey", {kSecret}}}}}}});
  EXPECT_FALSE(refused_value.ok);
  // Without a console the error names the configurator only.
  fs::remove(ps_.bin() / "claude");
  const app::Reply failed = c.h.call("start_guided_session", plan);
  EXPECT_FALSE(failed.ok);

  // The searched piece ends before the quote in kSecret, so it is found in the raw text as well as
  // in the escaped JSON form. The state file is read after the failed start too.
  for (const std::string& text :
       {ok.json, refused.json, refused_value.json, failed.json, test::read_file(state_file), log.text()}) {
    EXPECT_EQ(text.find("Zq8"), std::string::npos) << text;
  }
  // Events sent by the application are a further way out, so their payloads are searched as well.
  for (const auto& [name, payload] : c.h.events()) EXPECT_EQ(payload.find("Zq8"), std::string::npos) << name;
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("Zq8"), std::string::npos) << line;
}

}  // namespace
