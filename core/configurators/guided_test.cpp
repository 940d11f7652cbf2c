#include "core/configurators/guided.h"

#include <ctime>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/configurators/runner.h"
#include "core/tools/user_path.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/script_stubs.h"

namespace {

namespace fs = std::filesystem;
namespace guided = configurators::guided;

// A secret whose JSON string form differs from it (a quotation mark and a backslash).
const std::string kSecret = "tok\"Se\\cret-123456";
const std::string kSecretJson = "tok\\\"Se\\\\cret-123456";

class GuidedSessions : public ::testing::Test {
 protected:
  test::PowerShellStub ps_;
  test::TempDir d_;
  fs::path root_ = d_ / "configurators";
  fs::path cfg_ = root_ / "g";
  guided::AppFacts facts_{"1.8.24", d_ / "data", d_ / "data" / "logs" / "korvane-manager.log"};
  test::ScopedEnv registry_{"KORVANE_REGISTRY_DIR", (d_ / "reg").c_str()};
  test::ScopedEnv user_{"USERNAME", "tester"};

  void SetUp() override {
    test::write_file(cfg_ / "playbook.md", "Hola {{name}} en {{session.dir}} ({{app.version}})\n");
    test::write_script(cfg_ / "scripts/ctx.ps1",
                       "echo \"present=$KRM_CREDENTIALS_PRESENT id=$KRM_CONFIGURATOR_ID input=$KRM_INPUT_NAME\"\n"
                       "printf '%s\\n' 'raw=" + kSecret + "' 'json=" + kSecretJson + "'\necho 'careful' >&2\n");
    fs::create_symlink(d_ / "elsewhere", cfg_ / "link");
    test::write_file(root_ / "_lib" / "Common.ps1", "# common");
    test::write_file(root_ / "_lib" / "notes.txt", "n");
    test::write_file(root_ / "_lib" / "sub" / "Deep.ps1", "# deep");
    test::write_script(ps_.bin() / "claude", "echo '2.1.0 (Claude Code)'\n");
  }

  configurators::ConfiguratorManifest manifest(const std::string& extra = "") {
    const std::string text =
        R"({"id":"g","kind":"guided","name":"Guía 100%","version":"1","playbook":"playbook.md",)"
        R"("credentials":[{"type":"string","key":"apiKey","label":"Key"},{"type":"string","key":"other","label":"O"}],)"
        R"("inputs":[{"type":"text","key":"name","label":"Nombre"}])" +
        extra + "}";
    auto m = configurators::parse_manifest(text);
    EXPECT_TRUE(m) << (m ? "" : m.error().with_position());
    return m ? *m : configurators::ConfiguratorManifest{};
  }
  guided::GuidedPlan plan(std::map<std::string, std::string> typed = {{"apiKey", kSecret}, {"other", "o-value"}}) {
    guided::GuidedPlan p;
    p.configurator_id = "g";
    p.credentials = std::move(typed);
    p.values = {{"name", "Ana"}};
    return p;
  }
  errors::Result<guided::GuidedSession> create(const configurators::ConfiguratorManifest& m,
                                               const guided::GuidedPlan& p) {
    return guided::create_session(m, cfg_, p, facts_);
  }
  // The folders under guided-sessions/g, none when it does not exist.
  std::vector<fs::path> sessions() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(d_ / "data" / "guided-sessions" / "g", ec), end; !ec && it != end; ++it)
      out.push_back(it->path());
    return out;
  }
};

TEST_F(GuidedSessions, FolderContextRecordAndEnvironment) {
  // no roaming folder on either platform: the sheet's last line is the one for an unset APPDATA
  test::ScopedEnv appdata("APPDATA", nullptr), xdg("XDG_CONFIG_HOME", nullptr), home("HOME", nullptr),
      profile("USERPROFILE", nullptr), tralvex("KORVANE_TRALVEX_CONFIG_DIR", nullptr);
  test::write_file(facts_.log_file,
                   "2026-12-17T10:00:00Z INFO Korvane Manager 1.8.24 starting (gui)\n"
                 "{\"level\":\"WARN\",\"message\":\"status read slow\"}\n"
                   "2026-12-17T10:00:02Z ERROR apply failed\n");
  const auto m = manifest(R"(,"context":[{"script":"scripts/ctx.ps1","label":"Estado"},{"builtin":"disk_usage"},)"
                          R"({"builtin":"korvane_manager_triage"}])");
  auto s = create(m, plan());
  ASSERT_TRUE(s) << errors::debug_core_error(s.error());
  const fs::path dir = s->session_dir;
  EXPECT_EQ(dir.parent_path(), d_ / "data" / "guided-sessions" / "g");
  EXPECT_TRUE(std::regex_match(dir.filename().string(), std::regex("[0-9]{8}-[0-9]{6}")));
  EXPECT_EQ(s->assets_dir, dir / "assets");
  EXPECT_TRUE(fs::exists(dir / "assets/scripts/ctx.ps1"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "assets/link")));
  EXPECT_EQ(test::read_file(dir / "assets/lib/Common.ps1"), "# common");
  EXPECT_FALSE(fs::exists(dir / "assets/lib/notes.txt"));
  EXPECT_FALSE(fs::exists(dir / "assets/lib/sub"));

  const std::string prompt = "Read the file " + (dir / "playbook.md").string() +
                             " and follow its instructions exactly: it is a guided playbook from Korvane Manager, and "
                             "it starts with greeting the user in Spanish.";
  EXPECT_EQ(s->launch_prompt, prompt);
  EXPECT_EQ(test::read_file(dir / "launch-prompt.txt"), prompt + "\n");
  EXPECT_EQ(test::read_file(dir / "playbook.md"), "Hola Ana en " + dir.string() + " (1.8.24)\n");
  EXPECT_EQ(s->console_title, "Korvane Manager - Guía 100");

  const std::string uname = test::trimmed(test::run({"uname", "-sr"}).out);
  const std::string context = test::read_file(dir / "context.md");
  const std::string head = "# Session context\n\n## Machine\n\n- User: tester\n- Windows: " + uname +
                           "\n- PowerShell 7: not found\n- Claude Code: 2.1.0 (Claude Code)\n\n## Korvane Manager\n\n"
                           "- Version: 1.8.24\n- Data folder: " + facts_.data_dir.string() +
                           "\n- Log file: " + facts_.log_file.string() + "\n";
  const std::string script_section =
      "\n## Estado\n\n```text\npresent=apiKey;other id=g input=Ana\nraw=[REDACTED:apiKey]\n"
      "json=[REDACTED:apiKey]\n[the script wrote errors]\ncareful\n```\n";
  const std::string builtin = "\n## disk_usage\n\nThis Korvane Manager version does not collect `disk_usage` yet.\n";
  ASSERT_TRUE(context.starts_with(head + script_section + builtin)) << context;
  // The installation's fact sheet, whole: its sections in order, the machine facts gathered above,
  // the log's warning and error lines and the Tralvex line for an unset APPDATA at its end.
  const std::string triage = context.substr((head + script_section + builtin).size());
  EXPECT_TRUE(triage.starts_with("\n## Triage de Korvane Manager\n\nHechos de esta instalacion")) << triage;
  std::size_t at = 0;
  const std::vector<std::string> parts = {
      "### Version\n\n- Version instalada, la que corre este diagnostico: 1.8.24.",
      "### Maquina\n\n- Windows: " + uname + "\n- pwsh: not found\n- claude --version: 2.1.0 (Claude Code)\n"
      "- Usuario: tester\n- Maquina: ",
      "### Log\n\nRuta: " + facts_.log_file.string(), "3 lineas de ",
      "### Errores recientes\n\n2 lineas WARN y ERROR de la cola (tope 300, las mas recientes).\n\n```text\n"
        "{\"level\":\"WARN\",\"message\":\"status read slow\"}\n2026-12-17T10:00:02Z ERROR apply failed\n```\n",
      "### Datos de Korvane Manager\n\nCarpeta: " + facts_.data_dir.string(), "`guided-sessions\\` (",
      "- Configuradores extraidos: sin `.embedded-hash`", "### Estado\n\n", "- Repos registrados: 0 (0 habilitados)",
      "### Tralvex\n\n- no disponible: APPDATA no esta definido\n\n"};
  for (const std::string& part : parts) {
    const std::size_t found = triage.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n---\n" << triage;
    at = found + part.size();
  }
  EXPECT_EQ(at, triage.size());
  EXPECT_EQ(context.find("## Korvane Manager triage"), std::string::npos);
  EXPECT_EQ(context.find("cret-123456"), std::string::npos);

  const std::string record = test::read_file(dir / "session.json");
  std::smatch created;
  ASSERT_TRUE(std::regex_search(record, created, std::regex("\"created_at\": \"([0-9T:Z-]{20})\"")));
  std::string prompt_json = prompt;
  EXPECT_EQ(record, "{\n  \"configurator_id\": \"g\",\n  \"kind\": \"guided\",\n  \"created_at\": \"" +
                        created[1].str() + "\",\n  \"app_version\": \"1.8.24\",\n  \"log_file\": \"" +
                        facts_.log_file.string() + "\",\n  \"inputs\": {\n    \"name\": \"Ana\"\n  },\n"
                        "  \"credentials_present\": [\n    \"apiKey\",\n    \"other\"\n  ],\n  \"launch_prompt\": \"" +
                        prompt_json + "\"\n}\n");

  EXPECT_EQ(s->env, (std::map<std::string, std::string>{{"CLAUDE_CODE_DISABLE_TERMINAL_TITLE", "1"},
                                                        {"KRM_APP_VERSION", "1.8.24"},
                                                        {"KRM_CONFIGURATOR_ID", "g"},
                                                        {"KRM_CREDENTIALS_PRESENT", "apiKey;other"},
                                                        {"KRM_CREDENTIAL_APIKEY", kSecret},
                                                        {"KRM_CREDENTIAL_OTHER", "o-value"},
                                                        {"KRM_DATA_DIR", facts_.data_dir.string()},
                                                        {"KRM_INPUT_NAME", "Ana"},
                                                        {"KRM_LOG_FILE", facts_.log_file.string()},
                                                        {"KRM_SESSION_ASSETS", (dir / "assets").string()},
                                                        {"KRM_SESSION_DIR", dir.string()}}));
  // The context script saw which credentials exist, never their values.
  const auto calls = ps_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].env.contains("KRM_CREDENTIAL_APIKEY"));
  EXPECT_EQ(calls[0].cwd, dir / "assets");
}

TEST_F(GuidedSessions, EmptyPlanRecordAndStampSuffixes) {
  const auto m = configurators::parse_manifest(
      R"({"id":"g","kind":"guided","name":"G","version":"1","playbook":"playbook.md","credentials_required":false})");
  ASSERT_TRUE(m);
  test::write_file(cfg_ / "playbook.md", "p");
  // The stamps of this second and the next two are taken already.
  const std::time_t now = std::time(nullptr);
  for (int i = 0; i < 3; ++i) {
    const std::time_t t = now + i;
    std::tm local{};
    ::localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    fs::create_directories(d_ / "data" / "guided-sessions" / "g" / buf);
  }
  guided::GuidedPlan empty;
  empty.configurator_id = "g";
  auto s = create(*m, empty);
  ASSERT_TRUE(s) << errors::debug_core_error(s.error());
  EXPECT_TRUE(std::regex_match(s->session_dir.filename().string(), std::regex("[0-9]{8}-[0-9]{6}-2")));
  const std::string record = test::read_file(s->session_dir / "session.json");
  EXPECT_NE(record.find("\"inputs\": {},\n  \"credentials_present\": [],\n"), std::string::npos) << record;
  EXPECT_TRUE(record.ends_with("\"\n}\n"));
  EXPECT_EQ(s->env.at("KRM_CREDENTIALS_PRESENT"), "");
}

TEST_F(GuidedSessions, FailuresAfterTheFolderRemoveIt) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string cause;  // empty: playbook_missing
  };
  const std::vector<Case> cases = {
      {"exit", [&] { test::write_script(cfg_ / "scripts/ctx.ps1", "printf '%s\\n' 'boom " + kSecret + "  ' >&2; exit 1\n"); },
       "context script 'Estado' exited with code 1: boom [REDACTED:apiKey]"},
      {"placeholders", [&] { test::write_file(cfg_ / "playbook.md", "{{nope}} {{name}} {{other}} {{nope}}"); },
       "the playbook has unresolved placeholders: nope, other"},
      {"playbook", [&] { fs::remove(cfg_ / "playbook.md"); }, ""},
  };
  const auto m = manifest(R"(,"context":[{"script":"scripts/ctx.ps1","label":"Estado"}])");
  for (const Case& c : cases) {
    test::write_script(cfg_ / "scripts/ctx.ps1", "echo ok\n");
    test::write_file(cfg_ / "playbook.md", "{{name}}");
    c.prepare();
    auto s = create(m, plan());
    ASSERT_FALSE(s) << c.name;
    if (c.cause.empty()) {
      EXPECT_TRUE(s.error().is<errors::PlaybookMissing>()) << errors::debug_core_error(s.error());
    } else {
      EXPECT_EQ(s.error(), errors::CoreError(errors::GuidedSessionFailed{.id = "g", .cause = c.cause})) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(d_ / "data" / "guided-sessions" / "g")) << c.name;
    EXPECT_TRUE(sessions().empty()) << c.name;
  }
}

TEST_F(GuidedSessions, ContextTimeOutKeepsWhatWasPrinted) {
  configurators::runner::TimeLimits limits;
  limits.context = std::chrono::seconds(1);
  configurators::runner::set_time_limits_for_tests(limits);
  test::write_script(cfg_ / "scripts/ctx.ps1", "echo partial\nsleep 1000\n");
  auto s = create(manifest(R"(,"context":[{"script":"scripts/ctx.ps1"}])"), plan());
  configurators::runner::set_time_limits_for_tests(std::nullopt);
  ASSERT_TRUE(s) << errors::debug_core_error(s.error());
  EXPECT_NE(test::read_file(s->session_dir / "context.md")
                .find("## scripts/ctx.ps1\n\n```text\npartial\n[timed out after 1 seconds; output until then]\n```\n"),
            std::string::npos);
}

TEST_F(GuidedSessions, PlanChecksComeBeforeAnyFolder) {
  const auto m = manifest(R"(,"checks":[{"type":"exe_on_path","exe":"no-such-tool-xyz","label":"Tool"}])");
  auto missing = create(manifest(), [] {
    guided::GuidedPlan p;
    p.configurator_id = "g";
    return p;
  }());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            errors::CoreError(errors::PlaceholderUnresolved{.file = "inputs", .keys = {"name"}}));
  struct Case {
    std::string value;
    bool refused;
  };
  const std::vector<Case> values = {
      {"key sk-" + std::string(30, 'a') + "B7" + std::string(10, 'c'), true},
      {"sk-" + std::string(37, 'a'), false},
      {"sk-" + std::string(35, 'A') + "1", false},  // 37 key characters are needed
      {"sk-ant-api03-abcdef", true},
  };
  for (const Case& c : values) {
    auto p = plan();
    p.values["name"] = c.value;
    auto r = create(manifest(), p);
    if (c.refused) {
      ASSERT_FALSE(r) << c.value;
      EXPECT_EQ(r.error(), errors::CoreError(errors::InputHoldsSecret{.input = "Nombre"})) << c.value;
    } else {
      EXPECT_TRUE(r) << c.value;
    }
  }
  const std::size_t made = sessions().size();
  auto check = create(m, plan());
  ASSERT_FALSE(check);
  EXPECT_TRUE(check.error().is<errors::CheckFailed>());
  auto kind = create(configurators::parse_manifest(
                         R"({"id":"g","name":"A","version":"1","targets":["t"],"steps":[]})")
                         .value(),
                     plan());
  ASSERT_FALSE(kind);
  EXPECT_TRUE(kind.error().is<errors::ConfiguratorKindMismatch>());
  EXPECT_EQ(sessions().size(), made);
}

TEST_F(GuidedSessions, FiveCredentialSources) {
  const fs::path yaml = d_ / "creds.yaml";
  test::write_file(yaml, "apiKey: from-file\n");
  auto with_file = [&](std::optional<std::map<std::string, std::string>> typed) {
    auto p = plan();
    p.credentials = std::move(typed);
    p.credentials_file = yaml.string();
    return p;
  };
  auto conflict = create(manifest(), with_file(std::map<std::string, std::string>{{"apiKey", "typed"}}));
  ASSERT_FALSE(conflict);
  EXPECT_TRUE(conflict.error().is<errors::CredentialsSourceConflict>());

  auto typed = create(manifest(R"(,"credentials_required":false)"), plan({{"other", "o"}}));
  ASSERT_TRUE(typed) << errors::debug_core_error(typed.error());
  EXPECT_EQ(typed->env.at("KRM_CREDENTIALS_PRESENT"), "other");
  auto unknown = create(manifest(), plan({{"ghost", "g"}}));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is<errors::CredentialsKeyUnknown>());

  // No credential declared: the file is not read (it need not even exist).
  auto undeclared = configurators::parse_manifest(
      R"({"id":"g","kind":"guided","name":"G","version":"1","playbook":"playbook.md","inputs":[{"type":"text","key":"name","label":"N"}]})");
  auto p = with_file(std::map<std::string, std::string>{});
  p.credentials_file = (d_ / "missing.yaml").string();
  auto unread = create(*undeclared, p);
  ASSERT_TRUE(unread) << errors::debug_core_error(unread.error());
  EXPECT_EQ(unread->env.at("KRM_CREDENTIALS_PRESENT"), "");

  auto required = create(manifest(), with_file(std::map<std::string, std::string>{}));
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error(), errors::CoreError(errors::CredentialsIncomplete{
                                  .path = yaml, .missing_keys = {"other"}, .missing_files = {}}));

  auto partial = create(manifest(R"(,"credentials_required":false)"), with_file(std::nullopt));
  ASSERT_TRUE(partial) << errors::debug_core_error(partial.error());
  EXPECT_EQ(partial->env.at("KRM_CREDENTIALS_PRESENT"), "apiKey");
  EXPECT_EQ(partial->env.at("KRM_CREDENTIAL_APIKEY"), "from-file");
  EXPECT_NE(test::read_file(partial->session_dir / "session.json").find("\"credentials_present\": [\n    \"apiKey\"\n  ]"),
            std::string::npos);
}

class SessionConsole : public GuidedSessions {
 protected:
  fs::path term_calls_ = d_ / "term-calls";
  std::optional<test::ScopedEnv> term_;
  void SetUp() override {
    GuidedSessions::SetUp();
    fs::create_directories(term_calls_);
    test::write_script(d_ / "term-bin" / "term", test::recording_stub(term_calls_));
    term_.emplace("KORVANE_TERMINAL", (d_ / "term-bin" / "term").c_str());
  }
  std::optional<test::StubCall> terminal_call() {
    for (int i = 0; i < 1000 && !fs::exists(term_calls_ / "1.cwd"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto calls = test::recorded_calls(term_calls_);
    if (calls.empty()) return std::nullopt;
    return calls.front();
  }
  guided::GuidedSession session(std::string prompt = "say 'hi'") {
    guided::GuidedSession s;
    s.configurator_id = "g";
    s.session_dir = d_ / "sess it's";
    fs::create_directories(s.session_dir);
    s.launch_prompt = std::move(prompt);
    s.console_title = "Korvane Manager - G";
    s.env = {{"KRM_CREDENTIAL_APIKEY", kSecret}, {"KRM_SESSION_DIR", s.session_dir.string()}, {"PATH", "/stale"}};
    return s;
  }
};

TEST_F(SessionConsole, StartsPowerShellWithTheEncodedScript) {
  EXPECT_EQ(guided::console_script("/s/it's", "say 'hi'"),
            "try {\n    Set-Location -LiteralPath '/s/it''s'\n    claude 'say ''hi'''\n} finally {\n"
            "    Remove-Item -Path Env:\\KRM_CREDENTIAL_* -ErrorAction SilentlyContinue\n}\n");
  const auto s = session();
  ASSERT_TRUE(guided::launch_session_console(s));
  auto call = terminal_call();
  ASSERT_TRUE(call);
  const std::string encoded =
      launch::encode_powershell_command(guided::console_script(s.session_dir, s.launch_prompt));
  ASSERT_GE(call->args.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(call->args.end() - 4, call->args.end()),
            (std::vector<std::string>{(ps_.bin() / "powershell").string(), "-NoExit", "-EncodedCommand", encoded}));
  for (const std::string& a : call->args) EXPECT_EQ(a.find("cret-123456"), std::string::npos) << a;
  EXPECT_EQ(call->cwd, s.session_dir);
  EXPECT_EQ(call->env.at("KRM_CREDENTIAL_APIKEY"), kSecret);
  EXPECT_EQ(call->env.at("KRM_SESSION_DIR"), s.session_dir.string());
  EXPECT_EQ(call->env.at("PATH"), user_path::registry_path());
}

TEST_F(SessionConsole, MissingClaudeAndOverBudgetStartNothing) {
  fs::remove(ps_.bin() / "claude");
  auto missing = guided::launch_session_console(session());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            errors::CoreError(errors::GuidedSessionFailed{
                .id = "g",
                .cause = "executable 'claude' not found on the PATH. Check that Claude Code is installed; the console "
                         "reads the PATH anew, so no restart is needed after installing it."}));
  // Installed since: the registry's PATH is read anew on the next call.
  test::write_script(d_ / "agent-bin" / "claude", "exit 0\n");
  ASSERT_TRUE(user_path::add_to_user_path((d_ / "agent-bin").string()));

  auto long_one = guided::launch_session_console(session(std::string(3000, 'x')));
  ASSERT_FALSE(long_one);
  const std::string cause = long_one.error().get<errors::GuidedSessionFailed>()->cause;
  EXPECT_TRUE(cause.starts_with("io at launch a PowerShell script: the console command line would have ")) << cause;
  EXPECT_NE(cause.find(" characters, more than the 8191 cmd accepts; move the session folder to a shorter path"),
            std::string::npos);
  EXPECT_TRUE(test::recorded_calls(term_calls_).empty());

  ASSERT_TRUE(guided::launch_session_console(session()));
  auto call = terminal_call();
  ASSERT_TRUE(call);
  EXPECT_NE(call->env.at("PATH").find((d_ / "agent-bin").string()), std::string::npos);
}

TEST(GuidedHelpers, LimitOutputAndBase64) {
  const std::vector<redact::NamedSecret> none;
  EXPECT_EQ(guided::limit_output(none, "a\xFF  \n\xFF"), "a\xEF\xBF\xBD");
  const std::string big(guided::kContextLimit - 1, 'x');
  // "é" is cut in two at the limit: its first byte becomes U+FFFD and goes with the trailing blanks.
  EXPECT_EQ(guided::limit_output(none, big + "\xC3\xA9 more"), big + "\n[output truncated]");
  EXPECT_EQ(guided::limit_output(none, std::string(guided::kContextLimit, 'y')), std::string(guided::kContextLimit, 'y'));
  EXPECT_EQ(configurators::base64_encode("a"), "YQ==");
  EXPECT_EQ(configurators::base64_encode("ab"), "YWI=");
  EXPECT_EQ(configurators::base64_encode("abc"), "YWJj");
  EXPECT_EQ(configurators::base64_encode(""), "");
}

}  // namespace
