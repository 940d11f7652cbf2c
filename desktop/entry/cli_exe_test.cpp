// The command-line face of the built korvane-manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/tools/cli_shim.h"
#include "core/platform/registry.h"
#include "core/state/storage.h"
#include "core/tools/user_path.h"
#include "desktop/entry/cli.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/script_stubs.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Joined from the build folder at compile time and built once; the static keeps the returned
// reference valid.
const std::string& exe() {
  static const std::string path = KORVANE_BINARY_DIR "/desktop/korvane-manager";
  return path;
}

// Puts the program in front, so a case lists only what a user would type: {"guide"} runs as the
// executable followed by guide.
test::RunResult run_exe(std::vector<std::string> args) {
  args.insert(args.begin(), exe());
  return test::run(args);
}

TEST(CliExe, UsageErrorsPrintMessageAndUsageOnStandardErrorWithCode2) {
  // Command words match by exact case, so HELP is refused. An empty argument still counts as a
  // command word and is reported with an empty name. The repeated input is expected to be the
  // complaint even though my-id is named as the configurator.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"HELP"}, "unknown command 'HELP'"},
      {{""}, "unknown command ''"},
      {{"--version", "extra"}, "unexpected argument 'extra'"},
      {{"guide"}, "guide needs a configurator id"},
      {{"guide", "my-id", "--input", "a=1", "--input", "a=2"}, "--input 'a' is repeated"},
      {{"triage", "--credentials", "c.yaml"}, "unknown option '--credentials'"},
  };
  for (const auto& [args, message] : cases) {
    auto r = run_exe(args);
    EXPECT_EQ(r.exit_code, 2) << message;
    EXPECT_EQ(r.out, "") << message;
    // The whole stream is compared, so a stray line on standard error fails the case as surely as
    // a wrong message.
    EXPECT_EQ(r.err, "error: " + message + "\n\n" + std::string(cli::help_text())) << message;
  }
}

TEST(CliExe, HelpAndVersion) {
  for (const char* word : {"help", "--help", "-h"}) {
    auto r = run_exe({word});
    EXPECT_EQ(r.exit_code, 0) << word;
    EXPECT_EQ(r.out, cli::help_text()) << word;
    EXPECT_EQ(r.err, "") << word;
  }
  EXPECT_TRUE(cli::help_text().starts_with("Usage:\n  korvane-manager guide <id> [--credentials <path>]"));
  // Counts newlines, so the last line must end in one to be counted as the ninth.
  EXPECT_EQ(std::ranges::count(cli::help_text(), '\n'), 9);
  for (const char* word : {"--version", "-V"}) {
    auto r = run_exe({word});
    EXPECT_EQ(r.exit_code, 0) << word;
    EXPECT_EQ(r.out, "korvane-manager 1.8.24\n") << word;
  }
}

// The command line never opens the window's libraries: the dynamic loader's own list of the files
// it opened for each face of the command line.
TEST(CliExe, TheCommandLineOpensNoWindowLibrary) {
  test::TempDir local;
  test::ScopedEnv env("LOCALAPPDATA", local.path().c_str());
  // LD_DEBUG=files makes the glibc loader trace the objects it loads on standard error. The child
  // inherits the setting, which is why the searches below look in r.err.
  test::ScopedEnv files("LD_DEBUG", "files");
  // Four ways through the command line: the version, the help, a usage error and an application
  // error.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"}, {"--help"}, {"nope"}, {"guide", "no-such-guide"}}) {
    auto r = run_exe(args);
    // A working trace has to name libc. Without this check the searches below would also pass on a
    // run that traced nothing.
    ASSERT_NE(r.err.find("file=libc.so"), std::string::npos) << "no loader listing for " << args[0] << ": " << r.err;
    for (const char* library :
         {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libsoup-3", "korvane-window"})
      EXPECT_EQ(r.err.find(library), std::string::npos) << args[0] << " opened " << library;
  }
}

#ifdef KORVANE_WINDOW_MODULE
// The window face finds its module beside the executable itself, also when started through a link
// in another folder; without the module it says why and ends with code 1. No display is open here,
// so a found module runs as far as opening the display.
TEST(CliExe, TheWindowFaceOpensItsModuleBesideTheExecutable) {
  test::TempDir d;
  fs::create_directories(d / "run");
  // The XDG rules want the runtime folder open to its owner alone, which is mode 0700.
  fs::permissions(d / "run", fs::perms::owner_all);
  test::ScopedEnv local("LOCALAPPDATA", (d / "local").c_str());
  test::ScopedEnv run("XDG_RUNTIME_DIR", (d / "run").c_str());
  // With no X11 or Wayland display named, a machine with a desktop session gives the same result
  // as one without.
  test::ScopedEnv display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr), backend("GDK_BACKEND", nullptr);
  const fs::path log = d / "local" / "KorvaneManager" / "logs" / "korvane-manager.log";

  fs::create_directories(d / "linked");
  // The link's folder holds no module, so the start gets through only if the program follows the
  // link to its real file before looking beside it.
  fs::create_symlink(fs::canonical(exe()), d / "linked" / "korvane-manager");
  // Every reference of the module into the program is bound at once: one the program does not
  // export fails the start.
  test::ScopedEnv bind_now("LD_BIND_NOW", "1");
  auto linked = test::run({(d / "linked" / "korvane-manager").native()}, d.path());
  EXPECT_EQ(linked.exit_code, 1) << linked.err;
  std::string text = test::read_file(log);
  // Both starts in this test end with code 1, so the code cannot tell them apart. A complaint
  // about the display shows that the module was found and ran.
  EXPECT_NE(text.find("\"message\":\"cannot open the display\""), std::string::npos) << text;
  EXPECT_EQ(text.find("window module"), std::string::npos) << text;

  fs::create_directories(d / "alone");
  // A copy, not a link: its real folder is this one, where no module lies, so the lookup has to
  // fail.
  fs::copy_file(exe(), d / "alone" / "korvane-manager");
  fs::permissions(d / "alone" / "korvane-manager", fs::perms::owner_all);
  auto alone = test::run({(d / "alone" / "korvane-manager").native()}, d.path());
  EXPECT_EQ(alone.exit_code, 1);
  const std::string why = "cannot open the window module: " + (d / "alone" / KORVANE_WINDOW_MODULE).string();
  EXPECT_NE(alone.err.find(why), std::string::npos) << alone.err;
  // Both starts log to the same file, but this path names the alone folder, so a match can only
  // come from the second one.
  EXPECT_NE(test::read_file(log).find(why), std::string::npos);
}
#endif

// guide and triage over the configurators the program carries, with recording stubs for the
// shells, the agent and the terminal.
class CliGuided : public ::testing::Test {
 protected:
  test::PowerShellStub ps_;
  test::TempDir d_;
  // This field and those below take their paths from d_, so they must stay under it: members are
  // built top down and destroyed bottom up.
  test::ScopedEnv local_{"LOCALAPPDATA", (d_ / "local").c_str()};
  test::ScopedEnv registry_{"KORVANE_REGISTRY_DIR", (d_ / "reg").c_str()};
  fs::path data_ = d_ / "local" / "KorvaneManager";
  fs::path term_calls_ = d_ / "term-calls";
  // Empty until SetUp has written the script it points at.
  std::optional<test::ScopedEnv> term_;

  void SetUp() override {
    fs::create_directories(term_calls_);
    test::write_script(d_ / "term-bin" / "term", test::recording_stub(term_calls_));
    term_.emplace("KORVANE_TERMINAL", (d_ / "term-bin" / "term").c_str());
    // Answers any call with a version line; one test deletes this script to see a start without
    // the agent.
    test::write_script(ps_.bin() / "claude", "echo '2.1.0 (Claude Code)'\n");
  }
  // Goes through the program's own state storage, so the file has the form the program reads. It
  // reads before it writes, so other content is kept, and a folder without state.yaml must read as
  // a valid state. A failed ASSERT here leaves only this helper, not the calling test.
  void remember(const std::string& id, state::OrderedMap<std::string> values, std::optional<fs::path> file = {}) {
    fs::create_directories(data_);
    auto st = state::read_state_file(data_ / "state.yaml");
    ASSERT_TRUE(st);
    st->configurators.remembered_inputs.insert_or_assign(id, std::move(values));
    if (file) st->configurators.credentials_files.insert_or_assign(id, *file);
    ASSERT_TRUE(state::write_state_file(data_ / "state.yaml", *st));
  }
  // The session folder of a --no-launch run's output, checked against its prompt line.
  fs::path session_of(const test::RunResult& r) {
    const std::string head = "Session: ";
    // The output is "Session: <folder>", a newline and the prompt line, so the folder runs from
    // the end of the head to the first newline.
    const std::size_t nl = r.out.find('\n');
    EXPECT_TRUE(r.out.starts_with(head)) << r.out;
    // A fatal assertion needs a function that returns void, so this one returns an empty path when
    // there is no newline to cut at.
    if (nl == std::string::npos) return {};
    const fs::path dir = r.out.substr(head.size(), nl - head.size());
    EXPECT_EQ(r.out.substr(nl + 1), "Prompt: " + test::trimmed(test::read_file(dir / "launch-prompt.txt")) + "\n");
    return dir;
  }
};

TEST_F(CliGuided, UndeclaredInputsAndUnknownConfigurators) {
  // This configurator declares no inputs, so the message says none where the next case lists
  // names.
  auto none = run_exe({"guide", "tema-terminal", "--input", "x=1", "--no-launch"});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.err, "error: unknown input 'x' for tema-terminal; declared inputs: none\n\n" + std::string(cli::help_text()));
  // Input names match by exact case: model is accepted and Model is the one refused.
  auto some = run_exe({"guide", "asistente-notas", "--input", "model=m", "--input", "Model=m"});
  EXPECT_EQ(some.exit_code, 2);
  EXPECT_TRUE(some.err.starts_with("error: unknown input 'Model' for asistente-notas; declared inputs: effort, model, "
                                   "notesRepo, startAtSignIn\n\n"))
      << some.err;
  // Both refusals must come before a session folder is made.
  EXPECT_FALSE(fs::exists(data_ / "guided-sessions"));

  // A path the manifest asks to exist is refused as the dialog refuses it; nothing is created.
  test::write_file(d_ / "a-file", "");
  // One path is missing and the other is a plain file; both get the same message, because the
  // input has to name an existing folder.
  for (const fs::path& inbox : {d_ / "no-such-inbox", d_ / "a-file"}) {
    auto missing = run_exe({"triage", "--input", "inbox=" + inbox.string(), "--no-launch"});
    EXPECT_EQ(missing.exit_code, 2) << inbox;
    EXPECT_EQ(missing.err, "error: the input 'inbox' for triage names a folder that does not exist: " + inbox.string() +
                               "\n\n" + std::string(cli::help_text()));
  }
  EXPECT_FALSE(fs::exists(d_ / "no-such-inbox"));
  EXPECT_FALSE(fs::exists(data_ / "guided-sessions"));

  // An unknown id is an application error, so the code is 1 and no usage text follows the message.
  auto unknown = run_exe({"guide", "no-such-guide"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "error[configurator_not_found]: configurator not found: no-such-guide\n");
}

// Nothing given, nothing remembered: the data folder's inbox, and the installation's fact sheet in
// the context.
TEST_F(CliGuided, TriageStartsWithNoInput) {
  auto r = run_exe({"triage", "--no-launch"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path session = session_of(r);
  auto record = nlohmann::json::parse(test::read_file(session / "session.json"));
  EXPECT_EQ(record["inputs"], nlohmann::json({{"inbox", (data_ / "triage-inbox").string()}}));
  // The default inbox is created on demand, unlike a typed one, which has to exist already.
  EXPECT_TRUE(fs::is_directory(data_ / "triage-inbox"));
  const std::string context = test::read_file(session / "context.md");
  // The newlines on both sides make the heading match as a whole line, not as part of a sentence.
  const std::size_t sheet = context.find("\n## Triage de Korvane Manager\n");
  ASSERT_NE(sheet, std::string::npos) << context;
  // Each search starts where the last heading was found, so the loop checks the order of the
  // sections as well as their presence.
  std::size_t at = sheet;
  for (const char* section : {"### Version", "### Maquina", "### Log", "### Errores recientes",
                              "### Datos de Korvane Manager", "### Estado", "### Tralvex"}) {
    at = context.find(std::string("\n") + section + "\n", at);
    ASSERT_NE(at, std::string::npos) << section << "\n" << context;
  }
  // The folder this run extracted is the build's own.
  EXPECT_NE(context.find(", de esta version", sheet), std::string::npos) << context;
  // A run that fell back on defaults leaves no state file behind.
  EXPECT_FALSE(fs::exists(data_ / "state.yaml"));
}

TEST_F(CliGuided, CommandLineValuesWinAndNothingIsRemembered) {
  const fs::path old_inbox = d_ / "old-inbox", new_inbox = d_ / "new-inbox";
  fs::create_directories(old_inbox);
  fs::create_directories(new_inbox);
  // The name gone is not an input of triage. Remembered, it is dropped without a word, as the
  // record below shows; typed, an undeclared name is a usage error.
  remember("triage", {{"inbox", old_inbox.string()}, {"gone", "x"}}, d_ / "never-read.yaml");
  // Kept to compare at the end: neither run may change a byte of the state file.
  const std::string settings = test::read_file(data_ / "state.yaml");

  // triage never uses a remembered credentials file (this one does not exist).
  auto remembered = run_exe({"triage", "--no-launch"});
  ASSERT_EQ(remembered.exit_code, 0) << remembered.err;
  auto record = nlohmann::json::parse(test::read_file(session_of(remembered) / "session.json"));
  EXPECT_EQ(record["inputs"], nlohmann::json({{"inbox", old_inbox.string()}}));

  // The old inbox is still remembered here, so finding the new one in the record proves that the
  // typed value wins.
  auto typed = run_exe({"triage", "--input", "inbox=" + new_inbox.string(), "--no-launch"});
  ASSERT_EQ(typed.exit_code, 0) << typed.err;
  record = nlohmann::json::parse(test::read_file(session_of(typed) / "session.json"));
  EXPECT_EQ(record["inputs"], nlohmann::json({{"inbox", new_inbox.string()}}));

  EXPECT_EQ(test::read_file(data_ / "state.yaml"), settings);
  EXPECT_TRUE(test::recorded_calls(term_calls_).empty());  // --no-launch opens nothing
}

TEST_F(CliGuided, GuideUsesTheRememberedCredentialsFile) {
  // The remembered file does not exist, so an error that names it proves the program took the path
  // from the state file.
  remember("asistente-notas", {{"notesRepo", "https://example.invalid/notas.git"}}, d_ / "missing-creds.yaml");
  auto r = run_exe({"guide", "asistente-notas", "--no-launch"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("error[credentials_file_invalid]: ")) << r.err;
  EXPECT_NE(r.err.find("missing-creds.yaml"), std::string::npos) << r.err;
  // Given on the command line, the file wins over the remembered one.
  test::write_file(d_ / "creds.yaml", "unused: x\n");
  // Success here also shows that the missing remembered file no longer stands in the way.
  r = run_exe({"guide", "asistente-notas", "--credentials", (d_ / "creds.yaml").string(), "--no-launch"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(CliGuided, WithoutNoLaunchTheTerminalGetsTheConsole) {
  auto r = run_exe({"guide", "tema-terminal"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string head = "Opened the guide in a new console. Session: ";
  ASSERT_TRUE(r.out.starts_with(head)) << r.out;
  // Takes off the head and the final newline, which is the extra 1 in the length.
  const fs::path session = r.out.substr(head.size(), r.out.size() - head.size() - 1);
  EXPECT_TRUE(fs::is_regular_file(session / "playbook.md"));
  // The program can end before the terminal stub has recorded its call, so this waits for the
  // record, up to 500 times 10 ms, or 5 seconds. Running out of time is not reported here; the
  // count of calls below fails instead.
  for (int i = 0; i < 500 && !fs::exists(term_calls_ / "1.cwd"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto calls = test::recorded_calls(term_calls_);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cwd, session);
  // Checked before indexing: with fewer than two arguments, size() - 2 would wrap round to a huge
  // index.
  ASSERT_GE(calls[0].args.size(), 3u);
  EXPECT_EQ(calls[0].args[calls[0].args.size() - 2], "-EncodedCommand");

  // Kept for the end, since the launch above needs the agent. The inbox given is a folder that
  // exists, so the input check passes and the failure is about the session.
  fs::remove(ps_.bin() / "claude");
  auto missing = run_exe({"triage", "--input", "inbox=" + d_.path().string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.err.starts_with("error[guided_session_failed]: ")) << missing.err;
}

TEST(CliExe, EveryRunLogsTheBannerToTheFileAndNothingToTheConsole) {
  // A fresh data folder, so the log holds these two runs and the banner count is exact.
  test::TempDir local;
  test::ScopedEnv env("LOCALAPPDATA", local.path().c_str());
  auto r = run_exe({"--version"});
  EXPECT_EQ(r.out, "korvane-manager 1.8.24\n");
  run_exe({"nope"});
  std::string log = test::read_file(local / "KorvaneManager/logs/korvane-manager.log");
  std::size_t banners = 0;
  // Stepping one past the start of each match keeps the next search from finding the same banner
  // again.
  for (std::size_t at = 0; (at = log.find("\"message\":\"Korvane Manager 1.8.24 starting (cli)\"", at)) != std::string::npos; ++at) {
    ++banners;
  }
  EXPECT_EQ(banners, 2u);
  // Log lines are JSON, so the newline of the output appears in the file as a backslash and an n.
  EXPECT_NE(log.find("\"message\":\"cli output: korvane-manager 1.8.24\\n\""), std::string::npos);
  // The pattern stops after the message because the usage text follows it in the same log entry.
  EXPECT_NE(log.find("\"level\":\"WARN\",\"fields\":{\"message\":\"cli error output: error: unknown command 'nope'"),
            std::string::npos);
}

TEST(CliExe, UserPathRegistrationWritesBothShimsAndOneEntryAndIsUndone) {
  namespace reg = platform::registry;
  test::TempDir d;
  test::ScopedEnv local("LOCALAPPDATA", (d / "local").c_str());
  test::ScopedEnv store("KORVANE_REGISTRY_DIR", (d / "reg").c_str());
  const fs::path bin = d / "local" / "KorvaneManager" / "bin";
  const fs::path backups = d / "local" / "KorvaneManager" / "user-path-backups";
  // With the error code form, a backup folder that does not exist yields an end iterator, so the
  // count is 0 and nothing is thrown.
  auto count = [&] {
    std::error_code ec;
    return std::distance(fs::directory_iterator(backups, ec), fs::directory_iterator());
  };
  auto user_path = [] { return reg::read_value(reg::Root::CurrentUser, "Environment", "Path").value(); };
  // The shims are expected to name the resolved file, so links on the way to the build folder make
  // no difference.
  const std::string exe_path = fs::canonical(exe()).native();

  // The same checks follow both passes, so registering again must leave exactly what the first run
  // wrote.
  for (int run = 0; run < 2; ++run) {
    auto r = run_exe({"--register-user-path"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(test::read_file(bin / "korvane-manager.cmd"),
              cli_shim::cmd_text(cli_shim::shim_target(exe_path, (d / "local").native())));
    EXPECT_EQ(test::read_file(bin / "korvane-manager"), cli_shim::posix_text(exe_path));
    // The mask keeps the permission bits only; 0755 lets everyone run the shim and just the owner
    // change it.
    EXPECT_EQ(test::mode_of(bin / "korvane-manager") & 0777, 0755u);
    EXPECT_EQ(user_path(), (reg::Value{reg::kExpandSz, reg::utf16_value_bytes(bin.native())}));
    EXPECT_EQ(count(), 1);  // the second run changes nothing and backs nothing up
  }
  // Runs the shim as well as comparing its text, to show that it reaches the program and passes
  // the argument on.
  auto shim = test::run({(bin / "korvane-manager").native(), "--version"});
  EXPECT_EQ(shim.out, "korvane-manager 1.8.24\n");

  auto r = run_exe({"--unregister-user-path"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_FALSE(fs::exists(bin));
  // Removing the only entry leaves the value in place without text; it is not deleted.
  EXPECT_EQ(user_path(), (reg::Value{reg::kExpandSz, reg::utf16_value_bytes("")}));
  // One backup comes from the first registration and one from this removal.
  EXPECT_EQ(count(), 2);
  // With nothing left to undo, a further removal still succeeds.
  EXPECT_EQ(run_exe({"--unregister-user-path"}).exit_code, 0);

  test::write_file(d / "file", "");
  // The store is placed below a plain file, where no folder can be made whatever rights the test
  // runs with, so opening the value has to fail.
  test::ScopedEnv refusing("KORVANE_REGISTRY_DIR", (d / "file" / "reg").c_str());
  r = run_exe({"--register-user-path"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("error[io]: ")) << r.err;
  EXPECT_NE(r.err.find("open HKCU\\Environment\\Path"), std::string::npos) << r.err;
}

// PATH entries are this platform's paths: another letter case is another folder, a trailing '/' is
// the same one.
TEST(CliExe, UserPathEntriesAreMatchedAsNativePaths) {
  namespace reg = platform::registry;
  test::TempDir d;
  test::ScopedEnv local("LOCALAPPDATA", (d / "local").c_str());
  test::ScopedEnv store("KORVANE_REGISTRY_DIR", (d / "reg").c_str());
  const std::string bin = (d / "local" / "KorvaneManager" / "bin").native();
  const std::string other_case = (d / "local" / "KORVANEMANAGER" / "bin").native();
  auto seed = [](const std::string& text) {
    ASSERT_TRUE(reg::seed_for_tests(reg::Root::CurrentUser, "Environment", "Path",
                                    {reg::kExpandSz, reg::utf16_value_bytes(text)}));
  };
  auto user_path = [] {
    auto v = reg::read_value(reg::Root::CurrentUser, "Environment", "Path").value();
    // A missing value reads as a word that no test seeds, so it cannot be confused with an empty
    // one.
    return v ? user_path::utf16_bytes_to_string(v->bytes) : std::string("<none>");
  };

  // The folder that differs only in case counts as foreign: registering adds the real one at the
  // end, and removing takes out that one alone.
  seed(other_case + ";/opt/tools");
  EXPECT_EQ(run_exe({"--register-user-path"}).exit_code, 0);
  EXPECT_EQ(user_path(), other_case + ";/opt/tools;" + bin);
  EXPECT_EQ(run_exe({"--unregister-user-path"}).exit_code, 0);
  EXPECT_EQ(user_path(), other_case + ";/opt/tools");

  // The entry with the trailing slash already counts as registered, so registering leaves the text
  // as it is, and removing takes that entry out although it is spelled differently.
  seed("/opt/tools;" + bin + "/");
  EXPECT_EQ(run_exe({"--register-user-path"}).exit_code, 0);
  EXPECT_EQ(user_path(), "/opt/tools;" + bin + "/");
  EXPECT_EQ(run_exe({"--unregister-user-path"}).exit_code, 0);
  EXPECT_EQ(user_path(), "/opt/tools");
}

}  // namespace
