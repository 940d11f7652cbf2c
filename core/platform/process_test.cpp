/*
 * Starts real child processes through proc::run and checks the output, exit code or signal, and
 * the timed-out and cancelled flags. The run tests fill a Command, often from a shell script built
 * by sh(), and read the result once run() has returned. Where a process tree must die, the script
 * prints its pids, pids_in() parses them and expect_all_gone() polls /proc. The last tests drive
 * the PATH search of program_path() with a scoped PATH and temporary folders.
 */
#include "core/platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

extern char** environ;

namespace proc = platform::process;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Arguments appended after the script become its positional parameters, the first of them $0,
// which is why callers push a dummy "argv0" ahead of the ones under test.
proc::Command sh(std::string script) {
  proc::Command c;
  c.program = "sh";
  c.args = {"-c", std::move(script)};
  return c;
}

// Running means present in /proc and not a zombie (a reparented zombie may wait for a reaper).
bool alive(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (content.empty()) return false;
  // The text reads like `42 (name) S 1`, and the name may itself hold spaces or parentheses, so
  // the state letter is two characters past the last ')'. For `42 (a) b) Z 1` that gives Z, hence
  // not alive.
  auto close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] != 'Z';
}

std::vector<pid_t> pids_in(const std::string& lines) {
  std::vector<pid_t> out;
  std::istringstream in(lines);
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

void expect_all_gone(const std::vector<pid_t>& pids) {
  // SIGKILL is delivered at once; give the kernel a moment to tear the processes down.
  for (pid_t p : pids) {
    for (int i = 0; i < 100 && alive(p); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive(p)) << "pid " << p << " survived";
  }
}

}  // namespace

TEST(Process, PassesArgumentsVerbatimAndCapturesBothStreams) {
  // printf reuses its format for each argument, so each printed argument ends in '|'. "argv0" goes
  // to $0 and is not printed; the empty last argument accounts for the second of the two closing
  // bars.
  auto c = sh("printf '%s|' \"$@\"; echo oops >&2; exit 3");
  c.args.insert(c.args.end(), {"argv0", "a b", "'c'", "$HOME", "*", ""});
  auto r = proc::run(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.bytes, "a b|'c'|$HOME|*||");
  EXPECT_EQ(r->err.bytes, "oops\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
}

TEST(Process, WorkingFolderAndEnvironmentChanges) {
  test::TempDir dir;
  // Set in the test's own environment so that the nullopt entry below has something to remove.
  // ${...-unset} falls back only when the variable is unset, so an empty value would fail the
  // test.
  test::ScopedEnv bar("KORVANE_PROCESS_TEST_BAR", "present");
  auto c = sh("pwd; echo \"$FOO\"; echo \"${KORVANE_PROCESS_TEST_BAR-unset}\"");
  c.cwd = dir.path();
  c.env = {{"FOO", "one"}, {"FOO", "two"}, {"KORVANE_PROCESS_TEST_BAR", std::nullopt}};
  auto r = proc::run(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.bytes, dir.path().string() + "\ntwo\nunset\n");
}

TEST(Process, FeedsLargeInputWhileDrainingOutput) {
  // More than a pipe holds in each direction: the writer and readers must not block each other.
  std::string input(3 * 1024 * 1024, 'x');
  for (std::size_t i = 0; i < input.size(); i += 101) input[i] = '\n';
  proc::Command c;
  c.program = "cat";
  c.input = input;
  auto r = proc::run(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.bytes.size(), input.size());
  EXPECT_TRUE(r->out.bytes == input);
  EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, InputIgnoredByTheChildDoesNotHangOrKillUs) {
  auto c = sh("exit 0");
  // The child exits without reading, and 4 MiB is more than a default pipe holds, so the writer
  // meets a closed pipe. The default action of the resulting SIGPIPE would end the test process.
  c.input = std::string(4 * 1024 * 1024, 'y');
  auto r = proc::run(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, LineCallbacks) {
  struct Case {
    std::string printed;
    bool cr;
    std::vector<std::string> lines;
  };
  // Without cr_ends_line a "\r" before "\n" is dropped with it, and the unterminated "c" still
  // counts as a line. With it, "20%\r\n" gives "20%" at the "\r" and an empty line at the "\n". A
  // final newline adds no further line.
  const std::vector<Case> cases = {
      {"a\nb\r\n\nc", false, {"a", "b", "", "c"}},
      {"10%\r20%\r\ndone\n", true, {"10%", "20%", "", "done"}},
      {"", false, {}},
  };
  for (const auto& tc : cases) {
    auto c = sh("printf '%s' \"$1\" >&2");
    c.args.push_back("argv0");
    c.args.push_back(tc.printed);
    std::vector<std::string> got;
    c.err.cr_ends_line = tc.cr;
    c.err.chunk_size = 1;  // lines split across reads
    c.err.on_line = [&](std::string_view l) { got.emplace_back(l); };
    auto r = proc::run(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(got, tc.lines) << tc.printed;
  }
}

TEST(Process, KeepLimitStopsReadingAndTheChildMeetsAClosedPipe) {
  auto c = sh("head -c 300000 /dev/zero | tr '\\0' Q >&2; echo finished");
  c.err.keep_bytes = 65536;
  // Reading ends once 65536 of the 300000 bytes are kept. If the pipe stayed open but unread, tr
  // would block on it until the time limit, which the timed_out check rules out.
  c.err.stop_after_keep = true;
  c.time_limit = 60s;
  auto r = proc::run(c);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->err.bytes, std::string(65536, 'Q'));
}

TEST(Process, StartFailures) {
  proc::Command missing;
  missing.program = "korvane-no-such-program";
  auto r = proc::run(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, proc::Failure::Stage::Spawn);
  EXPECT_EQ(r.error().error, std::errc::no_such_file_or_directory);

  auto bad_cwd = sh("true");
  bad_cwd.cwd = "/nonexistent/korvane";
  auto r2 = proc::run(bad_cwd);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().stage, proc::Failure::Stage::Spawn);
}

TEST(Process, TimeLimitEndsTheGroupAndDescendantsThatLeftIt) {
  // A plain background child, one that starts its own session, and the leader itself.
  auto c = sh("sleep 300 & echo $!; setsid sleep 300 & echo $!; echo $$; exec sleep 300");
  c.time_limit = 500ms;
  std::string printed;
  c.out.on_line = [&](std::string_view l) { printed += std::string(l) + "\n"; };
  auto r = proc::run(c);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_LT(r->elapsed, 10s);
  auto pids = pids_in(printed);
  ASSERT_EQ(pids.size(), 3u) << printed;
  expect_all_gone(pids);
}

TEST(Process, CancelFlagAndRegisteredPidEndTheTree) {
  for (bool by_pid : {false, true}) {
    std::atomic<bool> cancel{false};
    std::atomic<std::uint32_t> started{0};
    auto c = sh("sleep 300 & echo $!; exec sleep 300");
    std::string printed;
    std::atomic<bool> saw_line{false};
    c.out.on_line = [&](std::string_view l) {
      printed += std::string(l) + "\n";
      saw_line = true;
    };
    if (!by_pid) c.cancel = &cancel;
    c.on_start = [&](const proc::ChildHandle& h) { started = h.pid(); };
    // run() blocks this thread, so the ending must come from another one. It waits for the first
    // line as well as the pid, because a kill before the echo would leave the background sleep's
    // pid unknown.
    std::thread other([&] {
      while (started == 0 || !saw_line) std::this_thread::sleep_for(5ms);
      if (by_pid)
        proc::kill_process_tree(started);
      else
        cancel = true;
    });
    auto r = proc::run(c);
    other.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cancelled, !by_pid);
    EXPECT_EQ(r->signal, SIGKILL);
    auto pids = pids_in(printed);
    pids.push_back(static_cast<pid_t>(started.load()));
    expect_all_gone(pids);
  }
}

TEST(Process, NeverSignalsAPidThatIsNotALiveChildOfRun) {
  // A process started outside run() is not ours to end, even when its pid is given.
  pid_t pid = -1;
  const char* argv[] = {"sleep", "300", nullptr};
  ASSERT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  proc::kill_process_tree(static_cast<std::uint32_t>(pid));
  // Gives a wrongly sent signal time to take effect. alive() counts an unreaped zombie as gone, so
  // a killed sleep would fail the check.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(alive(pid));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);

  // A pid that no longer exists: returns normally.
  proc::kill_process_tree(static_cast<std::uint32_t>(pid));

  // A handle kept past the end of its child does nothing.
  std::optional<proc::ChildHandle> kept;
  auto c = sh("exit 0");
  // The copy outlives run(), and by then the system may have given the child's pid to another
  // process.
  c.on_start = [&](const proc::ChildHandle& h) { kept = h; };
  ASSERT_TRUE(proc::run(c));
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->running());
  kept->kill_tree();
}

TEST(Process, NullAndInheritedStreams) {
  auto c = sh("echo out; echo err >&2; cat");
  c.out.mode = proc::Output::Null;
  c.err.mode = proc::Output::Pipe;
  auto r = proc::run(c);  // stdin is /dev/null, so cat ends at once
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.bytes, "");
  EXPECT_EQ(r->err.bytes, "err\n");
  EXPECT_EQ(r->exit_code, 0);
}

namespace {

void make_program(const fs::path& path, fs::perms perms) {
  fs::create_directories(path.parent_path());
  test::write_file(path, "#!/bin/sh\nexit 0\n");
  fs::permissions(path, perms);
}

}  // namespace

// A full path comes back only when a runnable file is met before any entry that depends on the
// current folder. Folders usually carry execute bits too, so those bits alone cannot decide.
TEST(ProcessProgramPath, FindsWhatExecWouldRunAndFallsBackToTheName) {
  test::TempDir dir;
  const fs::path a = dir / "a", b = dir / "b", c = dir / "c";
  make_program(a / "tool", fs::perms::owner_read | fs::perms::owner_write);  // not executable
  fs::create_directories(b / "tool");                                        // a folder of that name
  make_program(c / "tool", fs::perms::owner_all);
  struct Case {
    std::string path_text;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {a.string() + ":" + b.string() + ":" + c.string(), "tool", (c / "tool").string()},
      {a.string() + ":" + b.string(), "tool", "tool"},                          // nothing runnable
      {"relative:" + c.string(), "tool", "tool"},                               // the search depends on the folder
      {c.string() + "::" + a.string(), "tool", (c / "tool").string()},          // found before the empty entry
      {a.string() + "::" + c.string(), "tool", "tool"},                         // an empty entry is the folder
      {c.string(), (c / "tool").string(), (c / "tool").string()},               // a path is kept
  };
  for (const Case& k : cases) {
    test::ScopedEnv path("PATH", k.path_text.c_str());
    EXPECT_EQ(proc::program_path(k.name), k.expected) << k.path_text << " " << k.name;
  }
}

// A lookup that remembered its answer by name alone would fail under the nested PATH, and one that
// trusted an unchanged PATH would still name the removed file.
TEST(ProcessProgramPath, SearchesAgainWhenPathChangesOrTheFoundFileGoes) {
  test::TempDir dir;
  const fs::path first = dir / "first", second = dir / "second";
  make_program(first / "tool", fs::perms::owner_all);
  make_program(second / "tool", fs::perms::owner_all);
  const std::string both = first.string() + ":" + second.string();
  test::ScopedEnv path("PATH", both.c_str());
  EXPECT_EQ(proc::program_path("tool"), (first / "tool").string());
  {
    test::ScopedEnv other("PATH", second.string().c_str());
    EXPECT_EQ(proc::program_path("tool"), (second / "tool").string());
  }
  EXPECT_EQ(proc::program_path("tool"), (first / "tool").string());
  fs::remove(first / "tool");
  EXPECT_EQ(proc::program_path("tool"), (second / "tool").string());

  // what it answers starts like the name would
  proc::Command cmd;
  cmd.program = proc::program_path("tool");
  auto run = proc::run(cmd);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 0);
}
