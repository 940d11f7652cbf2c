/*
 * Checks the lookup of programs, the text helpers and the plans without starting a program. Small
 * files in a temporary folder stand for the executables, and PATH and PATHEXT are set for the
 * length of a scope, so the answers do not depend on what the machine has installed. The plan
 * tests build a plan through launch and hand it to the launcher's render_windows or native_argv,
 * then compare the resulting argument vector. Windows command lines are thus checked as plain text
 * on a system that uses ':' and '/'.
 */
#include "core/tools/launch.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using platform::launcher::KeepOpen;
using platform::launcher::Mode;
using platform::launcher::Plan;
using platform::launcher::render_windows;
using platform::launcher::WindowsCommand;

TEST(ProgramLookup, BareNameFirstThenExtensionsPerEntryAndPathNames) {
  test::TempDir d;
  test::write_file(d / "a" / "claude.CMD", "");
  test::write_file(d / "b" / "claude", "");
  test::write_file(d / "b" / "pwsh.EXE", "");
  fs::create_directories(d / "a" / "dir");
  // The first entry is a folder that is not created, so each lookup also has to get past an entry
  // that does not exist.
  const std::string path = (d / "missing").native() + ":" + (d / "a").native() + ":" + (d / "b").native();
  {
    test::ScopedEnv ext("PATHEXT", nullptr);
    EXPECT_EQ(launch::extension_list(), (std::vector<std::string>{".COM", ".EXE", ".BAT", ".CMD"}));
    // The first entry holding any candidate wins; within it the bare name comes first.
    EXPECT_EQ(launch::find_executable_in("claude", path), d / "a" / "claude.CMD");
    test::write_file(d / "a" / "claude", "");
    EXPECT_EQ(launch::find_executable_in("claude", path), d / "a" / "claude");
    EXPECT_EQ(launch::find_executable_in("dir", path), std::nullopt);  // a folder is no match
  }
  // The three empty pieces must vanish: an empty extension would only try the bare name again.
  test::ScopedEnv ext("PATHEXT", ";.EXE;;");
  EXPECT_EQ(launch::extension_list(), std::vector<std::string>{".EXE"});
  EXPECT_EQ(launch::find_executable_in("pwsh", path), d / "b" / "pwsh.EXE");
  // ".CMD" is no longer in the list here, so this match comes from the bare name, taken as
  // written.
  EXPECT_EQ(launch::find_executable_in("claude.CMD", path), d / "a" / "claude.CMD");
  // The '/' makes this a path name, so the empty PATH text does not matter. For the same reason
  // the full PATH cannot help the missing file below.
  EXPECT_EQ(launch::find_executable_in((d / "b" / "claude").native(), ""), d / "b" / "claude");
  EXPECT_EQ(launch::find_executable_in((d / "b" / "nope").native(), path), std::nullopt);

  test::ScopedEnv on_path("PATH", path.c_str());
  EXPECT_EQ(launch::resolve_tool("claude").value(), d / "a" / "claude");
  // Path names are not checked for existence here: this one comes back unchanged, although
  // find_executable_in asks for an existing file.
  EXPECT_EQ(launch::resolve_tool("C:\\nowhere\\x.exe").value(), fs::path("C:\\nowhere\\x.exe"));
  auto missing = launch::resolve_tool("ghost");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get<errors::Io>()->context, "launch 'ghost'");
  EXPECT_EQ(missing.error().get<errors::Io>()->cause,
            "executable 'ghost' not found on the PATH. Check that it is installed; if you just installed it, restart "
            "Korvane Manager.");
}

TEST(ProgramLookup, WindowsPathTextKeepsQuotedSeparators) {
  // The empty piece between the two ';' is kept as an entry, while the quotes around "C:\B;C" are
  // dropped.
  EXPECT_EQ(launch::path_entries("C:\\A;\"C:\\B;C\";;x", ';'), (std::vector<std::string>{"C:\\A", "C:\\B;C", "", "x"}));
  // With ':' the quotes are ordinary characters, and a separator at the end yields a last empty
  // entry.
  EXPECT_EQ(launch::path_entries("/a:\"/b\":", ':'), (std::vector<std::string>{"/a", "\"/b\"", ""}));
}

TEST(ConsoleText, TitlesQuotingAndEncodedCommands) {
  EXPECT_EQ(launch::console_title(" repo ", ""), "repo");
  EXPECT_EQ(launch::console_title("", " alias "), "alias");
  EXPECT_EQ(launch::console_title("a", "b"), "a - b");
  // Texts of white space alone count as empty, so no lone " - " is left over.
  EXPECT_EQ(launch::console_title(" ", "\t"), "");
  using platform::launcher::title_element;
  // Once the quotes are dropped only blanks remain, and then the application's name takes the
  // title's place.
  EXPECT_EQ(title_element("\" \" "), "Korvane Manager");
  EXPECT_EQ(title_element("my \"repo\""), "my repo");
  // The length is given so that the NUL inside the literal does not end the string after 'b'.
  // Seven also takes in the literal's closing NUL, which has to be dropped too.
  EXPECT_EQ(title_element(std::string("a\r\nb\0c", 7)), "abc");

  EXPECT_EQ(launch::ps_quote("it's"), "'it''s'");
  // "A€😀": U+1F600 becomes the surrogate pair D83D DE00.
  EXPECT_EQ(launch::encode_powershell_command("A\xE2\x82\xAC\xF0\x9F\x98\x80"), "QQCsID3YAN4=");
  EXPECT_EQ(launch::encode_powershell_command(""), "");
  // Two letters make four UTF-16LE bytes, 61 00 62 00, hence eight base64 characters with two of
  // padding.
  EXPECT_EQ(launch::encode_powershell_command("ab"), "YQBiAA==");

  using platform::launcher::quote_windows_arg;
  // Backslashes are doubled only where a quote follows: before a quote in the text, which gets a
  // backslash of its own, or before the closing quote that a blank makes necessary. "C:\dir\"
  // needs no quotes and keeps its single one.
  const std::vector<std::pair<std::string, std::string>> quoting = {
      {"plain", "plain"}, {"", "\"\""}, {"a b", "\"a b\""}, {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""}, {"C:\\dir x\\", "\"C:\\dir x\\\\\""}, {"C:\\dir\\", "C:\\dir\\"}};
  for (const auto& [arg, quoted] : quoting) EXPECT_EQ(quote_windows_arg(arg), quoted) << arg;
  // The 3 is the index of the element that goes into the line as it stands. The title already
  // carries its quotes, and quoting it again would escape them.
  EXPECT_EQ(platform::launcher::windows_command_line({{"cmd", "/c", "start", "\"my title\"", "/d", "C:\\w x"}, 3}),
            "cmd /c start \"my title\" /d \"C:\\w x\"");
}

// Gives each test a PATH of one folder that holds claude but no pwsh. A test that wants the pwsh
// form writes that file itself.
class ToolPlans : public ::testing::Test {
 protected:
  ToolPlans() : path_("PATH", (d / "bin").c_str()), ext_("PATHEXT", nullptr) {
    test::write_file(d / "bin" / "claude", "");
  }
  // Must stay declared before the two variables: members are built in declaration order, and path_
  // takes its value from this folder.
  test::TempDir d;
  test::ScopedEnv path_, ext_;
};

TEST_F(ToolPlans, EveryStartRendersItsWindowsVector) {
  const fs::path wt = "/w/repo";
  const std::string claude = (d / "bin" / "claude").native();
  const std::string cmd_pwsh = (d / "bin" / "pwsh").native();
  struct Case {
    const char* what;
    bool pwsh;
    std::string tool;
    WindowsCommand expected;
  };
  // The case without pwsh has to come first, because the file written for a later case stays in
  // the folder. A tool given by path needs PowerShell's "&": a quoted string alone is a value
  // there, not a call.
  const std::vector<Case> cases = {
      {"cmd call", false, "claude",
       {{"cmd", "/c", "start", "\"r - claude\"", "/d", "\\w\\repo", "cmd", "/k", "call", claude, "--resume", "it's"}, 3}},
      {"pwsh by name", true, "claude",
       {{"cmd", "/c", "start", "\"r - claude\"", "/d", "\\w\\repo", cmd_pwsh, "-NoExit", "-Command",
         "claude '--resume' 'it''s'"},
        3}},
      {"pwsh by path", true, claude,
       {{"cmd", "/c", "start", "\"r - claude\"", "/d", "\\w\\repo", cmd_pwsh, "-NoExit", "-Command",
         "& '" + claude + "' '--resume' 'it''s'"},
        3}},
  };
  for (const Case& c : cases) {
    if (c.pwsh) test::write_file(d / "bin" / "pwsh", "");
    auto plan = launch::tool_console_plan(c.tool, {"--resume", "it's"}, wt, "r - claude", {});
    ASSERT_TRUE(plan) << c.what;
    EXPECT_EQ(render_windows(*plan), c.expected) << c.what;
  }

  // "start" reads a first quoted argument as the title, so an empty one stands before the options.
  // The working folder gets backslashes, while the program's own argument keeps its '/'.
  auto detached = launch::detached_plan("claude", {"/w/repo"}, "/w/repo");
  ASSERT_TRUE(detached);
  EXPECT_EQ(render_windows(*detached),
            (WindowsCommand{{"cmd", "/c", "start", "", "/b", "/d", "\\w\\repo", claude, "/w/repo"}, std::nullopt}));
  EXPECT_EQ(platform::launcher::windows_command_line(render_windows(*detached)).substr(0, 21), "cmd /c start \"\" /b /d");

  EXPECT_EQ(render_windows(launch::console_plan({"git status"}, "/w", "", {}, KeepOpen::Command)),
            (WindowsCommand{{"cmd", "/c", "start", "\"Korvane Manager\"", "/d", "\\w", "cmd", "/k", "git status"}, 3}));
  EXPECT_EQ(render_windows(Plan{Mode::Terminal, "ignored", "/w/x", {"pwsh"}, {}, KeepOpen::No}),
            (WindowsCommand{{"wt", "-d", "\\w\\x", "pwsh"}, std::nullopt}));

  // The tool's name is compared with its letter case, so the capital letter ends this call in an
  // error before anything is started.
  auto bad = launch::launch_agent_tool("r", "Claude", wt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().get<errors::UnsupportedLaunchTool>()->tool, "Claude");
}

// The lines the launch commands start: a repository command, the classic console a terminal falls
// back to, an IDE and a TortoiseGit dialog.
TEST_F(ToolPlans, LaunchCommandsRenderTheirWindowsLines) {
  const fs::path wt = "/w/repo";
  const std::string pwsh = (d / "bin" / "pwsh").native();
  // Builds the plan afresh on each call, so writing pwsh between two calls changes the form of the
  // next one.
  auto repo_command = [&](const std::string& command) {
    return render_windows(launch::repo_command_plan(command, wt, "r - c"));
  };
  EXPECT_EQ(repo_command("a\nb"),
            (WindowsCommand{{"cmd", "/c", "start", "\"r - c\"", "/d", "\\w\\repo", "cmd", "/k", "a\nb"}, 3}))
      << "without pwsh the command interpreter runs it";

  test::write_file(d / "bin" / "pwsh", "");
  struct Case {
    const char* what;
    std::string command;
    WindowsCommand expected;
  };
  // Either line break character alone is enough for the encoded form. "YQAKAGIA" is 61 00 0A 00 62
  // 00, and the carriage return only changes 0A to 0D.
  const std::vector<Case> cases = {
      {"one line", "npm test",
       {{"cmd", "/c", "start", "\"r - c\"", "/d", "\\w\\repo", pwsh, "-NoExit", "-Command", "npm test"}, 3}},
      {"a line feed", "a\nb",
       {{"cmd", "/c", "start", "\"r - c\"", "/d", "\\w\\repo", pwsh, "-NoExit", "-EncodedCommand", "YQAKAGIA"}, 3}},
      {"a carriage return alone", "a\rb",
       {{"cmd", "/c", "start", "\"r - c\"", "/d", "\\w\\repo", pwsh, "-NoExit", "-EncodedCommand", "YQANAGIA"}, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(repo_command(c.command), c.expected) << c.what;
  EXPECT_EQ(platform::launcher::windows_command_line(repo_command("npm test")),
            "cmd /c start \"r - c\" /d \\w\\repo " + pwsh + " -NoExit -Command \"npm test\"");

  // With the default KeepOpen::No the vector follows the folder directly, with no "cmd /k" in
  // between.
  EXPECT_EQ(render_windows(launch::console_plan({pwsh, "-NoExit"}, wt, "r - a", {})),
            (WindowsCommand{{"cmd", "/c", "start", "\"r - a\"", "/d", "\\w\\repo", pwsh, "-NoExit"}, 3}));

  test::write_file(d / "bin" / "code", "");
  auto ide = launch::detached_plan("code", {"/w/repo"}, wt);
  ASSERT_TRUE(ide);
  EXPECT_EQ(platform::launcher::windows_command_line(render_windows(*ide)),
            "cmd /c start \"\" /b /d \\w\\repo " + (d / "bin" / "code").native() + " /w/repo");
  // This file is not created: a path name goes into the plan as it stands, whereas "code" above
  // had to be found on the PATH.
  const std::string proc = (d / "tgit" / "TortoiseGitProc.exe").native();
  auto tortoise = launch::detached_plan(proc, {"/command:log", "/path:/w/repo"}, wt);
  ASSERT_TRUE(tortoise);
  EXPECT_EQ(render_windows(*tortoise),
            (WindowsCommand{{"cmd", "/c", "start", "", "/b", "/d", "\\w\\repo", proc, "/command:log", "/path:/w/repo"},
                            std::nullopt}));
}

TEST_F(ToolPlans, ConsolesRunInTheTerminalWithFixedKeepOpenScripts) {
  test::write_file(d / "bin" / "term", "");
  test::ScopedEnv term("KORVANE_TERMINAL", "term");
  const std::string t = (d / "bin" / "term").native();
  auto call = platform::launcher::native_argv(launch::console_plan({"/p/claude", "a b"}, "/w", "x - y", {}, KeepOpen::Call));
  ASSERT_TRUE(call);
  // Four elements for the terminal, then the shell, "-c", the script, one slot for the script's
  // $0, and the two arguments: ten. Without the $0 slot "$@" would miss the program, as it starts
  // at $1.
  ASSERT_EQ(call->size(), 10u);
  EXPECT_EQ(std::vector<std::string>(call->begin(), call->begin() + 4), (std::vector<std::string>{t, "-T", "x - y", "-e"}));
  EXPECT_EQ((*call)[5], "-c");
  EXPECT_EQ((*call)[6], "\"$@\"; exec bash -i");
  EXPECT_EQ(std::vector<std::string>(call->end() - 2, call->end()), (std::vector<std::string>{"/p/claude", "a b"}));

  // The command travels as an argument and the script text stays fixed, so "$(id)" is expanded
  // only when eval runs it.
  auto shell = platform::launcher::native_argv(launch::console_plan({"echo $(id); ls"}, "/w", "", {}, KeepOpen::Command));
  ASSERT_TRUE(shell);
  EXPECT_EQ((*shell)[6], "eval \"$1\"; exec bash -i");
  EXPECT_EQ(shell->back(), "echo $(id); ls");

  // With nothing to run, the terminal is started alone, without title or "-e".
  auto bare = platform::launcher::native_argv(Plan{Mode::Terminal, "t", "/w", {}, {}, KeepOpen::No});
  EXPECT_EQ(bare.value(), std::vector<std::string>{t});
  // Both sources of a terminal are taken away, the variable and the PATH, which leaves native_argv
  // only its error.
  test::ScopedEnv none("PATH", (d / "empty").c_str());
  test::ScopedEnv no_term("KORVANE_TERMINAL", nullptr);
  EXPECT_EQ(platform::launcher::native_argv(Plan{}).error(), std::errc::no_such_device);
}

}  // namespace
