// The launch commands against recording stubs on PATH: a terminal emulator, pwsh, the agents, the
// IDEs and TortoiseGitProc each write down their arguments, folder and environment.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/platform/registry.h"
#include "core/state/storage.h"
#include "core/workflows/manifest.h"
#include "desktop/host/command_test_harness.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Record {
  std::vector<std::string> argv;  // without the stub's own path
  // The stub's `pwd` output without its final newline.
  std::string cwd;
  std::vector<std::string> env;  // NAME=value, sorted, without what the stub's shell sets itself
};

// The stub records NUL-separated arguments and environment and its folder, then renames the record
// into place (the arguments last: their file says the record is whole).
constexpr const char* kStub = R"(#!/bin/sh
name=$(basename "$0")
[ -n "$STUB_SLEEP" ] && [ "$name" = "$STUB_SLEEP_NAME" ] && sleep "$STUB_SLEEP"
tmp="$STUB_LOG/.$name.$$"
printf '%s\0' "$@" > "$tmp.args"
pwd > "$tmp.cwd"
env -0 > "$tmp.env"
mv "$tmp.cwd" "$STUB_LOG/$name.cwd"
mv "$tmp.env" "$STUB_LOG/$name.env"
mv "$tmp.args" "$STUB_LOG/$name.args"
)";

// Each NUL ends one item, so "a\0b\0" gives {"a", "b"}, and anything after the last NUL is
// dropped. The stub's printf writes one NUL even without arguments, so such a run reads as a
// single empty argument.
std::vector<std::string> split_nul(const std::string& raw) {
  std::vector<std::string> out;
  for (std::size_t i = 0, j; (j = raw.find('\0', i)) != std::string::npos; i = j + 1) out.push_back(raw.substr(i, j - i));
  return out;
}

// The variables a shell sets on its own; the rest of an environment, sorted.
std::vector<std::string> comparable_env(std::vector<std::string> env) {
  std::erase_if(env, [](const std::string& e) {
    const std::string name = e.substr(0, e.find('='));
    return name == "PWD" || name == "OLDPWD" || name == "SHLVL" || name == "_";
  });
  // Sorting makes two environments comparable with ==, whatever order the variables were handed on
  // in.
  std::ranges::sort(env);
  return env;
}

// This process's environment: what every launch hands on, since none adds a variable.
std::vector<std::string> own_env() {
  // Read at the time of the call, so it includes the overrides the fixture and the running test
  // have set.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  return comparable_env(std::move(env));
}

// An flock on the settings file's lock, as another process saving state.yaml holds it.
class HeldLock {
 public:
  // An flock belongs to the open file description, not to the process, so this separate open
  // blocks the command under test although both run in one process. Close-on-exec keeps a started
  // program from inheriting the descriptor, which would hold the lock past release().
  explicit HeldLock(const fs::path& state_file)
      : fd_(::open((state_file.native() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    // ADD_FAILURE, because the fatal ASSERT macros return from the function and cannot be used in
    // a constructor.
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock: " << errno;
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  // Closing the only descriptor gives up the lock. Setting it to -1 makes a second call do
  // nothing, which the destructor relies on after an explicit release.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Gives each test a temporary tree: stubs in bin, their records in log, a worktree in wt. PATH
// puts bin before the system folders, which the stub script itself needs for basename, env and mv.
class LaunchCommands : public ::testing::Test {
 protected:
  LaunchCommands()
      : path_("PATH", ((d / "bin").native() + ":/usr/bin:/bin").c_str()),
        log_("STUB_LOG", (d / "log").c_str()),
        term_("KORVANE_TERMINAL", (d / "bin" / "term").c_str()),
        ext_("PATHEXT", nullptr),
        reg_("KORVANE_REGISTRY_DIR", (d / "reg").c_str()) {
    fs::create_directories(d / "log");
    fs::create_directories(wt);
    // pwsh is not in this list. Agent and repository consoles therefore go through bash until a
    // test calls stub("pwsh"), provided the system folders hold no pwsh either.
    for (const char* s : {"term", "claude", "codex", "code", "cursor", "TortoiseGitProc"}) stub(s);
  }
  void stub(const std::string& name) {
    test::write_file(d / "bin" / name, kStub);
    fs::permissions(d / "bin" / name, fs::perms::owner_all);
  }
  std::string bin(const std::string& name) const { return (d / "bin" / name).native(); }
  // Waits for the stub's record (the start does not wait for the program).
  std::optional<Record> record(const std::string& name) {
    const fs::path args = d / "log" / (name + ".args");
    // Waits at most 1000 times 10 ms, about ten seconds. The arguments file is renamed last, so
    // once it exists the folder and environment files are complete too.
    for (int i = 0; i < 1000 && !fs::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(args)) return std::nullopt;
    Record r;
    r.argv = split_nul(test::read_file(args));
    r.cwd = test::read_file(d / "log" / (name + ".cwd"));
    // Takes off one character only: the newline `pwd` adds. A newline inside the folder's own name
    // stays.
    if (!r.cwd.empty()) r.cwd.pop_back();
    r.env = comparable_env(split_nul(test::read_file(d / "log" / (name + ".env"))));
    // Removing the file consumes the record, so the next call waits for a new run instead of
    // reading this one again. It also lets a test take a missing term.args as proof that nothing
    // more was started.
    fs::remove(args);
    return r;
  }
  // `from` is cut to the size of the list, so a record shorter than expected gives an empty tail
  // and a failed comparison, not an iterator past the end.
  static std::vector<std::string> tail(const Record& r, std::size_t from) {
    return {r.argv.begin() + static_cast<std::ptrdiff_t>(std::min(from, r.argv.size())), r.argv.end()};
  }

  // Members are built in this order: the folder before the variables that point into it, and the
  // harness last, so that it is created with the environment already set and destroyed before that
  // is restored.
  test::TempDir d;
  const fs::path wt = d / "wt";
  test::ScopedEnv path_, log_, term_, ext_, reg_;
  test::CommandHarness h;
};

TEST_F(LaunchCommands, AgentConsolesAndTheRepositoryCheckBeforeTheTrust) {
  test::write_state({test::repo_entry("r", wt)});
  h.ok("launch_tool_cmd", json{{"repoName", "r"}, {"toolName", "claude"}, {"worktreePath", wt.native()}});
  auto rec = record("term");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->cwd, wt.native());
  EXPECT_EQ(rec->env, own_env());
  // Three leading arguments, two that this test does not compare, and the last three checked by
  // tail(*rec, 5) make eight.
  ASSERT_EQ(rec->argv.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(rec->argv.begin(), rec->argv.begin() + 3),
            (std::vector<std::string>{"-T", "r - claude", "-e"}));
  // In `bash -c` the argument after the script becomes $0, so the agent's path is $1 and "$@" runs
  // it as a word, without parsing it as shell text. The script then replaces itself with an
  // interactive bash, which keeps the console open.
  EXPECT_EQ(tail(*rec, 5), (std::vector<std::string>{"\"$@\"; exec bash -i", "Korvane Manager", bin("claude")}));

  // With pwsh on PATH the same command takes the PowerShell form, which names the agent by its
  // bare name instead of its full path.
  stub("pwsh");
  h.ok("launch_tool_cmd", json{{"repoName", "r"}, {"toolName", "codex"}, {"worktreePath", wt.native()}});
  rec = record("term");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv, (std::vector<std::string>{"-T", "r - codex", "-e", bin("pwsh"), "-NoExit", "-Command", "codex"}));
  EXPECT_EQ(rec->cwd, wt.native());
  EXPECT_EQ(rec->env, own_env());

  // Tool names are case-sensitive. The repository r is known, so this error comes from a later
  // step than the lookup.
  auto bad = h.error("launch_tool_cmd", json{{"repoName", "r"}, {"toolName", "Claude"}, {"worktreePath", wt.native()}});
  EXPECT_EQ(bad, (json{{"code", "unsupported_launch_tool"}, {"tool", "Claude"}}));

  // An unknown repository fails before the pre-trust marks anything.
  const fs::path trust = fs::path(std::getenv("USERPROFILE")) / ".claude.json";
  // Earlier launches in this test may have created the file, so it goes first; otherwise its
  // existence would prove nothing. "R" against the stored "r" shows that the repository name is
  // matched by case.
  fs::remove(trust);
  auto unknown = h.error("launch_tool_cmd", json{{"repoName", "R"}, {"toolName", "claude"}, {"worktreePath", wt.native()}});
  EXPECT_EQ(unknown, (json{{"code", "io"}, {"context", "find repo R in state.yaml"}, {"cause", "repo no registrado"}}));
  EXPECT_FALSE(fs::exists(trust));
}

TEST_F(LaunchCommands, ContinueSessionResumesWithAnArgumentVector) {
  test::write_state({test::repo_entry("api", wt)});
  fs::create_directories(wt / "src");
  // The session folder lies below the worktree: the console opens in src itself, while the title
  // still takes the name of the repository around it.
  h.ok("continue_session", json{{"tool", "claude"}, {"sessionId", "0b7c5e2a-9f41_x.y"}, {"cwd", (wt / "src").native()}});
  auto rec = record("term");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->cwd, (wt / "src").native());
  // Fatal, because the subtraction below would wrap around for fewer than three arguments.
  ASSERT_GE(rec->argv.size(), 3u);
  EXPECT_EQ(rec->argv[1], "api - claude");
  EXPECT_EQ(tail(*rec, rec->argv.size() - 3), (std::vector<std::string>{bin("claude"), "--resume", "0b7c5e2a-9f41_x.y"}));

  const fs::path elsewhere = d / "elsewhere";
  fs::create_directories(elsewhere);
  stub("pwsh");
  // This folder belongs to no listed repository, so the title is the tool alone. In the PowerShell
  // form each argument after the tool name is put in single quotes.
  h.ok("continue_session", json{{"tool", "codex"}, {"sessionId", "abc"}, {"cwd", elsewhere.native()}});
  rec = record("term");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv, (std::vector<std::string>{"-T", "codex", "-e", bin("pwsh"), "-NoExit", "-Command", "codex 'resume' 'abc'"}));
  fs::remove(d / "bin" / "pwsh");

  auto missing = h.error("continue_session", json{{"tool", "claude"}, {"sessionId", "abc"}, {"cwd", (d / "gone").native()}});
  EXPECT_EQ(missing, (json{{"code", "io"}, {"context", "continue session in " + (d / "gone").native()},
                           {"cause", "the session folder no longer exists"}}));
  // One id for each kind of refusal: empty, a leading dash that the agent could read as an option,
  // a blank, a semicolon, a double quote and a letter outside ASCII. The id accepted above shows
  // that digits, letters, dashes, underscores and dots pass.
  for (const char* id : {"", "-rf", "a b", "a;b", "x\"y", "\xC3\xA9"}) {
    auto refused = h.error("continue_session", json{{"tool", "claude"}, {"sessionId", id}, {"cwd", wt.native()}});
    EXPECT_EQ(refused, (json{{"code", "io"}, {"context", "continue session in " + wt.native()}, {"cause", "invalid session id"}}))
        << id;
  }
  EXPECT_EQ(h.error("continue_session", json{{"tool", "Claude"}, {"sessionId", "abc"}, {"cwd", wt.native()}}),
            (json{{"code", "unsupported_session_tool"}, {"tool", "Claude"}}));
  fs::remove(d / "bin" / "claude");
  auto no_agent = h.error("continue_session", json{{"tool", "claude"}, {"sessionId", "abc"}, {"cwd", wt.native()}});
  EXPECT_EQ(no_agent["code"], "io");
  EXPECT_TRUE(no_agent["cause"].get<std::string>().starts_with("executable 'claude' not found on the PATH.")) << no_agent;
  // The last record() call removed this file, so its absence shows that none of the refused calls
  // since then has opened a terminal.
  EXPECT_FALSE(fs::exists(d / "log" / "term.args"));
}

TEST_F(LaunchCommands, WorkflowSessionTrustsTheFolderThenOpensClaudeThere) {
  const fs::path root = d / "work";
  const fs::path wf = root / "workflows" / "sprint-42";
  // The ASSERT inside returns from this lambda only; after a failed write the test goes on and is
  // marked as failed. The same holds for `launched` below.
  const auto settings = [&](bool pre_trust) {
    state::AppState s;
    s.root = root;
    s.pre_trust_claude_workspace = pre_trust;
    ASSERT_TRUE(state::write_state_file(*state::state_path(), s).has_value());
  };
  workflows::WorkflowManifest m;
  m.name = "Sprint 42";
  m.slug = "sprint-42";
  m.docs_dir = "docs";
  // The workflow is found by its slug under root/workflows, so the manifest has to be there before
  // the first launch.
  ASSERT_TRUE(workflows::write_workflow_manifest(wf, m).has_value());
  const fs::path trust = fs::path(std::getenv("USERPROFILE")) / ".claude.json";
  const json slug = {{"slug", "sprint-42"}};
  // Consumes one record, so it must be called exactly once after each successful launch; a skipped
  // call would leave an old record for the next check.
  const auto launched = [&] {
    auto rec = record("term");
    EXPECT_TRUE(rec);
    if (!rec) return;
    EXPECT_EQ(rec->cwd, wf.native());
    ASSERT_EQ(rec->argv.size(), 8u);
    EXPECT_EQ(rec->argv[1], "sprint-42 - claude");
    EXPECT_EQ(rec->argv.back(), bin("claude"));
  };

  // Starts without a trust file, so the exact comparison below shows that one project is written,
  // the workflow's own folder, and nothing beside it.
  settings(true);
  fs::remove(trust);
  EXPECT_EQ(h.ok("launch_workflow_session_cmd", slug), nullptr);
  launched();
  EXPECT_EQ(json::parse(test::read_file(trust)),
            (json{{"projects", {{wf.native(), {{"hasTrustDialogAccepted", true}}}}}}));

  // The setting off leaves the user file alone; one that does not parse does not stop the launch.
  settings(false);
  fs::remove(trust);
  EXPECT_EQ(h.ok("launch_workflow_session_cmd", slug), nullptr);
  launched();
  EXPECT_FALSE(fs::exists(trust));
  settings(true);
  // A lone brace is not valid JSON. The launch still succeeds, and the same byte is read back
  // afterwards, so the file was not replaced by a fresh one.
  test::write_file(trust, "{");
  EXPECT_EQ(h.ok("launch_workflow_session_cmd", slug), nullptr);
  launched();
  EXPECT_EQ(test::read_file(trust), "{");

  EXPECT_EQ(h.error("launch_workflow_session_cmd", json{{"slug", "nope"}}),
            (json{{"code", "workflow_not_found"}, {"slug", "nope"}}));
  fs::remove(d / "bin" / "claude");
  auto no_agent = h.error("launch_workflow_session_cmd", slug);
  EXPECT_EQ(no_agent["code"], "io");
  EXPECT_TRUE(no_agent["cause"].get<std::string>().starts_with("executable 'claude' not found on the PATH.")) << no_agent;
  EXPECT_FALSE(fs::exists(d / "log" / "term.args"));
}

TEST_F(LaunchCommands, RepositoryCommandsAndTerminals) {
  auto blank = h.error("run_repo_command_cmd",
                       json{{"repoName", "r"}, {"commandName", "c"}, {"worktreePath", wt.native()}, {"command", "  "}});
  EXPECT_EQ(blank, (json{{"code", "io"}, {"context", "run_repo_command"}, {"cause", "the command is empty"}}));

  // The terminal stub only records its arguments and runs none of them, so the quotes and the
  // $(whoami) must come back exactly as written.
  const std::string command = "npm test && echo \"$(whoami)\"";
  h.ok("run_repo_command_cmd", json{{"repoName", "r"}, {"commandName", "tests"}, {"worktreePath", wt.native()}, {"command", command}});
  auto rec = record("term");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv[1], "r - tests");
  // The script is fixed and the command follows as $1, where `eval` parses it as shell text; that
  // is what lets && and substitutions work here, unlike the agent's "$@".
  EXPECT_EQ(tail(*rec, 4), (std::vector<std::string>{"-c", "eval \"$1\"; exec bash -i", "Korvane Manager", command}));
  EXPECT_EQ(rec->cwd, wt.native());
  EXPECT_EQ(rec->env, own_env());

  stub("pwsh");
  // An empty command name leaves the repository name alone as the title. PowerShell's
  // -EncodedCommand takes Base64 over UTF-16LE, which carries the line break without any quoting:
  // three characters are six bytes, hence eight Base64 characters.
  h.ok("run_repo_command_cmd", json{{"repoName", "r"}, {"commandName", ""}, {"worktreePath", wt.native()}, {"command", "a\nb"}});
  rec = record("term");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv, (std::vector<std::string>{"-T", "r", "-e", bin("pwsh"), "-NoExit", "-EncodedCommand", "YQAKAGIA"}));
  EXPECT_EQ(rec->cwd, wt.native());

  // The added slash must be gone from the recorded folder.
  h.ok("open_terminal_cmd", json{{"repoName", "r"}, {"alias", "a"}, {"worktreePath", wt.native() + "/"}});
  rec = record("term");
  ASSERT_TRUE(rec);
  // The terminal gets the bare shell name and no title; the title is used only by the classic
  // console fallback.
  EXPECT_EQ(rec->argv, (std::vector<std::string>{"-e", "pwsh"}));
  EXPECT_EQ(rec->cwd, wt.native());
  EXPECT_EQ(rec->env, own_env());

  auto missing = h.error("open_terminal_cmd", json{{"repoName", "r"}, {"alias", "a"}, {"worktreePath", (d / "gone").native()}});
  EXPECT_EQ(missing["cause"], "worktree folder not found: " + (d / "gone").native());
  fs::remove(d / "bin" / "pwsh");
  // Both ways are closed now: the terminal does not exist and pwsh is gone. The folder does exist,
  // so the command gets past its folder check and the terminal attempt before it reports the
  // missing PowerShell.
  test::ScopedEnv no_term("KORVANE_TERMINAL", (d / "no-such-terminal").c_str());
  auto no_shell = h.error("open_terminal_cmd", json{{"repoName", "r"}, {"alias", "a"}, {"worktreePath", wt.native()}});
  EXPECT_EQ(no_shell, (json{{"code", "io"}, {"context", "open_terminal"}, {"cause", "no PowerShell found on PATH (pwsh or powershell)"}}));
}

TEST_F(LaunchCommands, IdesGetHostileFoldersAsOneArgumentAndNothingElseRuns) {
  // If a shell parsed this name, `touch pwned` would create a file; the checks below look for it
  // in the folder itself and in its parent. The quotes, the blank and the newline would split or
  // break a command line put together as text.
  const fs::path odd = d / "a;b&c $(touch pwned) 'q\" \nline";
  fs::create_directories(odd);
  // The blanks around "code" are trimmed, and since a cursor stub is on PATH it is cursor that
  // starts.
  h.ok("open_path_in_ide_cmd", json{{"path", odd.native()}, {"command", " code "}});
  auto rec = record("cursor");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv, std::vector<std::string>{odd.native()});
  EXPECT_EQ(rec->cwd, odd.native());
  EXPECT_EQ(rec->env, own_env());
  EXPECT_FALSE(fs::exists(odd / "pwned"));
  EXPECT_FALSE(fs::exists(d / "pwned"));

  fs::remove(d / "bin" / "cursor");
  h.ok("open_path_in_ide_cmd", json{{"path", wt.native()}, {"command", ""}});
  EXPECT_TRUE(record("code"));
  auto two_words = h.error("open_path_in_ide_cmd", json{{"path", wt.native()}, {"command", "code --new-window"}});
  EXPECT_EQ(two_words["context"], "open_path_in_ide");
  // One word passes the check for a single program name and fails only at the start, so the
  // context names the program instead of the command.
  auto absent = h.error("open_path_in_ide_cmd", json{{"path", wt.native()}, {"command", "ghost-ide"}});
  EXPECT_EQ(absent["context"], "launch 'ghost-ide'");
}

TEST_F(LaunchCommands, TortoiseGitRemembersANewlyFoundPathOnce) {
  const fs::path file = test::write_state({test::repo_entry("r", wt)});
  const state::AppState before = *state::read_state_file(file);
  // The raw bytes serve twice: a refused command must leave them in place, and after the first
  // save they must be what the backup holds.
  const std::string before_bytes = test::read_file(file);
  auto bad = h.error("launch_tortoisegit_cmd", json{{"command", "log;calc"}, {"worktreePath", wt.native()}});
  EXPECT_EQ(bad["context"], "launch_tortoisegit");
  EXPECT_EQ(test::read_file(file), before_bytes);

  h.ok("launch_tortoisegit_cmd", json{{"command", "log"}, {"worktreePath", wt.native()}});
  auto rec = record("TortoiseGitProc");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv, (std::vector<std::string>{"/command:log", "/path:" + wt.native()}));
  EXPECT_EQ(rec->cwd, wt.native());
  EXPECT_EQ(rec->env, own_env());
  state::AppState expected = before;
  // The state names no location at first, so the stub is found through PATH; the save that stores
  // it also raises the revision.
  expected.tortoisegit_path = bin("TortoiseGitProc");
  expected.revision = 1;
  EXPECT_EQ(*state::read_state_file(file), expected) << "the location and the revision change, nothing else";
  EXPECT_EQ(test::read_file(fs::path(file.native() + ".bak")), before_bytes);

  // The remembered location is found again: the file is not written.
  const std::string saved_bytes = test::read_file(file);
  // The time is compared as well as the bytes, because a rewrite with equal content would show
  // only in the time.
  const auto saved_time = fs::last_write_time(file);
  h.ok("launch_tortoisegit_cmd", json{{"command", "commit"}, {"worktreePath", wt.native()}});
  EXPECT_TRUE(record("TortoiseGitProc"));
  EXPECT_EQ(test::read_file(file), saved_bytes);
  EXPECT_EQ(fs::last_write_time(file), saved_time);

  fs::remove(d / "bin" / "TortoiseGitProc");
  // An empty state also drops the remembered location. With the stub deleted too, no candidate is
  // left, and the failed lookup must not write the file.
  test::write_state({});
  const std::string empty_bytes = test::read_file(file);
  auto none = h.error("launch_tortoisegit_cmd", json{{"command", "log"}, {"worktreePath", wt.native()}});
  EXPECT_EQ(none["code"], "tortoise_git_not_found");
  EXPECT_EQ(test::read_file(file), empty_bytes);
}

// Another process saving the settings holds their lock: the launch waits for it, then keeps that
// save and adds its own on top.
TEST_F(LaunchCommands, TortoiseGitSavesUnderTheSettingsFileLock) {
  const fs::path file = test::write_state({});
  HeldLock other(file);
  // Starts the command without waiting for its answer, so this thread stays free to act as the
  // other process.
  auto reply = h.start("launch_tortoisegit_cmd", json{{"command", "log"}, {"worktreePath", wt.native()}});
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "it waits for the lock";
  EXPECT_FALSE(fs::exists(d / "log" / "TortoiseGitProc.args")) << "nothing starts before the save";

  // Read, changed and written while the lock is held, as the other process would do. The command
  // must read the file only after getting the lock; if it had read earlier, its save would lose
  // this repository and the revision.
  state::AppState theirs = *state::read_state_file(file);
  theirs.repos = {test::repo_entry("saved-meanwhile", wt)};
  theirs.revision = 7;
  ASSERT_TRUE(state::write_state_file(file, theirs));
  other.release();

  // The long limit only keeps a command that never gets the lock from hanging the test.
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const app::Reply r = reply.get();
  EXPECT_TRUE(r.ok) << r.json;
  EXPECT_TRUE(record("TortoiseGitProc"));
  state::AppState expected = theirs;
  expected.tortoisegit_path = bin("TortoiseGitProc");
  // Counted up from the other save's 7, which shows that the command built on that state and not
  // on the one before it.
  expected.revision = 8;
  EXPECT_EQ(*state::read_state_file(file), expected) << "the other save is kept";
}

// The failures of the launch commands: each is answered with its error and starts nothing.
TEST_F(LaunchCommands, FailuresAreAnsweredAndStartNothing) {
  const fs::path file = *state::state_path();
  const fs::path bak = file.native() + ".bak";
  const std::string gone = (d / "gone").native();
  const std::string enoent = errors::os_error_text(ENOENT);
  const std::string corrupt = "revision: 1\n";  // no schema_version, and no backup to fall back to
  test::write_state({});
  std::string newer = test::read_file(file);
  ASSERT_TRUE(newer.starts_with("schema_version: 1\n"));
  // Replaces the 17 characters of "schema_version: 1" and keeps the line break, so only the
  // version differs from a valid file. The case below expects such a file to fail at the save, not
  // at the read.
  newer.replace(0, 17, "schema_version: 2");
  const json tortoise{{"command", "log"}, {"worktreePath", wt.native()}};
  const json claude{{"repoName", "r"}, {"toolName", "claude"}, {"worktreePath", wt.native()}};
  const json unreadable{{"code", "yaml"},
                        {"context", "parseando state " + file.native()},
                        {"cause", "missing field `schema_version` at line 1 column 1"}};

  struct Case {
    const char* what;
    std::string state;         // the text of state.yaml; empty: a settings file naming the repository r
    // Null when the case needs all the stubs; otherwise the loop deletes this one and puts it back
    // afterwards.
    const char* missing_stub;  // a stub taken off the PATH for the case
    const char* command;
    json args;
    json expected;  // the fields the error answer holds
  };
  // The missing-folder cases expect the operating system's ENOENT text under a "spawn" context, so
  // the failure comes from the start itself. The IDE case asks for code but names cursor, the
  // preferred one. The last case lists no cause, so its cause goes unchecked.
  const std::vector<Case> cases = {
      {"repository command in a missing folder", "", nullptr, "run_repo_command_cmd",
       {{"repoName", "r"}, {"commandName", "c"}, {"worktreePath", gone}, {"command", "make"}},
       {{"code", "io"}, {"context", "spawn 'make'"}, {"cause", enoent}}},
      {"agent in a missing folder", "", nullptr, "launch_tool_cmd",
       {{"repoName", "r"}, {"toolName", "claude"}, {"worktreePath", gone}},
       {{"code", "io"}, {"context", "spawn '" + bin("claude") + "'"}, {"cause", enoent}}},
      {"IDE on a missing folder", "", nullptr, "open_path_in_ide_cmd", {{"path", gone}, {"command", "code"}},
       {{"code", "io"}, {"context", "spawn '" + bin("cursor") + "'"}, {"cause", enoent}}},
      {"TortoiseGit on a missing folder", "", nullptr, "launch_tortoisegit_cmd",
       {{"command", "log"}, {"worktreePath", gone}},
       {{"code", "io"}, {"context", "spawn '" + bin("TortoiseGitProc") + "'"}, {"cause", enoent}}},
      {"claude not on the PATH", "", "claude", "launch_tool_cmd", claude,
       {{"code", "io"},
        {"context", "launch 'claude'"},
        {"cause",
         "executable 'claude' not found on the PATH. Check that it is installed; if you just installed it, restart "
         "Korvane Manager."}}},
      {"agent with unreadable settings", corrupt, nullptr, "launch_tool_cmd", claude, unreadable},
      {"TortoiseGit with unreadable settings", corrupt, nullptr, "launch_tortoisegit_cmd", tortoise, unreadable},
      {"TortoiseGit with settings it cannot save", newer, nullptr, "launch_tortoisegit_cmd", tortoise,
       {{"code", "io"}, {"context", "escribiendo " + file.native()}}},
  };
  for (const Case& c : cases) {
    fs::remove(bak);
    if (c.state.empty())
      test::write_state({test::repo_entry("r", wt)});
    else
      test::write_file(file, c.state);
    // Removed again after the write, in case replacing the earlier file left a backup; the cases
    // with a corrupt file need none to fall back to.
    fs::remove(bak);
    if (c.missing_stub) fs::remove(d / "bin" / c.missing_stub);
    json err = h.error(c.command, c.args);
    // Only the listed fields are compared, so an answer may hold more than these.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(err[key], value) << c.what << ": " << err.dump();
    if (!c.state.empty()) {
      EXPECT_EQ(test::read_file(file), c.state) << c.what << ": the settings are left alone";
    }
    if (c.missing_stub) stub(c.missing_stub);
  }
  // Starts are not waited for, so a stub started by mistake needs a moment to write. The folder
  // must then be entirely empty, which also catches the stub's unfinished dot files.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(fs::is_empty(d / "log")) << "a stub ran";
}

// Zombies among this process's children, found through /proc.
int zombie_children() {
  int n = 0;
  DIR* dir = ::opendir("/proc");
  // A failed opendir gives null here, so the loop is skipped and the count stays 0.
  while (dirent* e = dir ? ::readdir(dir) : nullptr) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    // Entries that are not processes, and processes that ended meanwhile, have no readable stat
    // line and are passed over.
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself hold blanks or parentheses, so the
    // fields are counted from the last one. In "123 (a) b) Z 45" the state is two characters after
    // it and the parent's id starts four after it.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    char state = line[close + 2];
    long ppid = std::strtol(line.c_str() + close + 4, nullptr, 10);
    if (state == 'Z' && ppid == ::getpid()) ++n;
  }
  if (dir) ::closedir(dir);
  return n;
}

TEST_F(LaunchCommands, DetachedStartsReturnBeforeTheProgramEndsAndLeaveNoZombie) {
  test::ScopedEnv sleep_for("STUB_SLEEP", "1");
  // Only the stub called code sleeps; without cursor on PATH, code is the one that starts.
  test::ScopedEnv sleep_who("STUB_SLEEP_NAME", "code");
  fs::remove(d / "bin" / "cursor");
  h.ok("open_path_in_ide_cmd", json{{"path", wt.native()}, {"command", "code"}});
  EXPECT_FALSE(fs::exists(d / "log" / "code.args"));  // still sleeping: nothing waited for it
  EXPECT_TRUE(record("code"));
  // The program has written its record and is ending or gone. A child of this process that nobody
  // waited for would stay in state Z and be counted.
  EXPECT_EQ(zombie_children(), 0);
}

}  // namespace
