#include "core/configurators/runner.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/configurators/detect.h"
#include "core/platform/child_cell.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/script_stubs.h"

namespace {

namespace fs = std::filesystem;
namespace runner = configurators::runner;
namespace detect = configurators::detect;
using namespace std::chrono_literals;

// Polls until the process is gone (a SIGKILL is delivered at once; teardown may take a moment).
bool gone(long pid) {
  for (int i = 0; i < 500 && test::process_alive(pid); ++i) std::this_thread::sleep_for(10ms);
  return !test::process_alive(pid);
}

std::vector<long> numbers_in(std::string_view text) {
  std::vector<long> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] >= '0' && text[i] <= '9') {
      long v = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
      out.push_back(v);
    } else {
      ++i;
    }
  }
  return out;
}

class LimitsScope {
 public:
  explicit LimitsScope(runner::TimeLimits l) { runner::set_time_limits_for_tests(l); }
  ~LimitsScope() { runner::set_time_limits_for_tests(std::nullopt); }
};

runner::TimeLimits short_limits() {
  runner::TimeLimits l;
  l.script = l.check = l.options = l.detect = l.context = l.fact = 1s;
  return l;
}

class JobScripts : public ::testing::Test {
 protected:
  test::PowerShellStub ps_;
  test::TempDir dir_;
  fs::path script(const std::string& name, const std::string& body) {
    test::write_script(dir_ / name, body);
    return dir_ / name;
  }
};

TEST_F(JobScripts, ExitCodesAndBothStreams) {
  auto ok = detect::run_script_in_job(dir_.path(), script("ok.ps1", "echo hello; echo warn >&2\n"), "detect", {},
                                      std::nullopt, 30);
  ASSERT_TRUE(ok) << errors::debug_core_error(ok.error());
  EXPECT_EQ(ok->out, "hello\n");
  EXPECT_EQ(ok->err, "warn\n");
  EXPECT_EQ(ok->exit_code, 0);
  EXPECT_FALSE(ok->truncated);
  auto three = detect::run_script_in_job(dir_.path(), script("three.ps1", "exit 3\n"), "detect", {}, std::nullopt, 30);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->exit_code, 3);

  const auto calls = ps_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                                                     (dir_ / "ok.ps1").string()}));
  EXPECT_EQ(calls[0].cwd, dir_.path());
}

TEST_F(JobScripts, BackgroundProcessesDieAtExitAndAtTheTimeOut) {
  // At exit: the background sleep holds both pipes, yet the call returns and the sleep is gone.
  const auto start = std::chrono::steady_clock::now();
  auto at_exit = detect::run_script_in_job(dir_.path(), script("bg.ps1", "sleep 1000 & echo $!\nexit 0\n"), "context",
                                           {}, std::nullopt, 120);
  ASSERT_TRUE(at_exit) << errors::debug_core_error(at_exit.error());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  EXPECT_EQ(at_exit->exit_code, 0);
  auto pids = numbers_in(at_exit->out);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(gone(pids[0]));

  // At the time-out: what was written so far is kept, with no exit code, and nothing survives.
  auto timed = detect::run_script_in_job(dir_.path(),
                                         script("hang.ps1", "sleep 1000 & echo $!\necho partial\nsleep 1000\n"),
                                         "options", {}, std::nullopt, 1);
  ASSERT_TRUE(timed) << errors::debug_core_error(timed.error());
  EXPECT_EQ(timed->exit_code, std::nullopt);
  EXPECT_NE(timed->out.find("partial\n"), std::string::npos);
  pids = numbers_in(timed->out);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(gone(pids[0]));
}

TEST_F(JobScripts, RemovedPrefixIgnoresAsciiCaseAndTheMapWins) {
  test::ScopedEnv upper("KRM_INPUT_A", "inherited");
  test::ScopedEnv lower("krm_lower", "x");
  test::ScopedEnv mixed("Krm_Mixed", "y");
  test::ScopedEnv near("KRMNOT", "kept");
  const fs::path s = script("env.ps1", "exit 0\n");
  const detect::ScriptEnv map{{"KRM_INPUT_A", "from map"}, {"PLAIN", "p"}};
  ASSERT_TRUE(detect::run_script_in_job(dir_.path(), s, "options", map, "KRM_", 30));
  ASSERT_TRUE(detect::run_script_in_job(dir_.path(), s, "detect", {}, std::nullopt, 30));
  const auto calls = ps_.calls();
  ASSERT_EQ(calls.size(), 2u);
  const auto& removed = calls[0].env;
  EXPECT_EQ(removed.at("KRM_INPUT_A"), "from map");
  EXPECT_EQ(removed.at("PLAIN"), "p");
  EXPECT_FALSE(removed.contains("krm_lower"));
  EXPECT_FALSE(removed.contains("Krm_Mixed"));
  EXPECT_EQ(removed.at("KRMNOT"), "kept");
  const auto& inherited = calls[1].env;
  EXPECT_EQ(inherited.at("KRM_INPUT_A"), "inherited");
  EXPECT_EQ(inherited.at("krm_lower"), "x");
  EXPECT_EQ(inherited.at("Krm_Mixed"), "y");
}

TEST_F(JobScripts, SpawnFailureNamesTheLabelAndTheScript) {
  test::ScopedEnv no_path("PATH", (dir_ / "empty").c_str());
  auto r = detect::run_script_in_job(dir_.path(), dir_ / "s.ps1", "options", {}, std::nullopt, 30);
  ASSERT_FALSE(r);
  const auto* io = r.error().get<errors::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->context, "spawn options " + (dir_ / "s.ps1").string());
  EXPECT_FALSE(io->cause.empty());
}

TEST_F(JobScripts, LargeOutputOnBothStreamsIsDrainedWhole) {
  // 10 MB of 0xFF bytes (never valid UTF-8, no line feed) on each stream at once.
  const std::string body =
      "(head -c 10000000 /dev/zero | tr '\\000' '\\377' >&2) &\n"
      "head -c 10000000 /dev/zero | tr '\\000' '\\377'\nwait\n";
  auto r = detect::run_script_in_job(dir_.path(), script("big.ps1", body), "detect", {}, std::nullopt, 240);
  ASSERT_TRUE(r) << errors::debug_core_error(r.error());
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.size(), 10'000'000u);
  EXPECT_EQ(r->err.size(), 10'000'000u);
  EXPECT_TRUE(std::all_of(r->out.begin(), r->out.end(), [](char c) { return c == '\xFF'; }));
  EXPECT_FALSE(r->truncated);
}

TEST_F(JobScripts, OutputPastTheCapIsDrainedAndFlagged) {
  const std::string body = "head -c " + std::to_string(detect::kStreamCap + 100000) + " /dev/zero\necho done >&2\n";
  auto r = detect::run_script_in_job(dir_.path(), script("cap.ps1", body), "detect", {}, std::nullopt, 240);
  ASSERT_TRUE(r) << errors::debug_core_error(r.error());
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.size(), detect::kStreamCap);
  EXPECT_EQ(r->err, "done\n");
  EXPECT_TRUE(r->truncated);
}

class StepRunner : public ::testing::Test {
 protected:
  test::PowerShellStub ps_;
  test::TempDir dir_;
  std::atomic<bool> cancel_{false};
  platform::ChildCell slot_;
  std::vector<std::string> lines_;
  runner::LineSink sink_ = [this](const std::string& line) { lines_.push_back(line); };

  void script(const std::string& rel, const std::string& body) { test::write_script(dir_ / rel, body); }
  errors::Result<int> run(const std::string& rel, std::vector<std::string> args = {}, runner::Env env = {}) {
    return runner::run_script(dir_.path(), rel, args, env, cancel_, slot_, sink_);
  }
};

TEST_F(StepRunner, FiltersLinesOfBothStreamsIntoOneSink) {
  script("infra/run.ps1",
         "echo a; echo; echo; echo '   '; printf 'b  \\r\\n'; echo \"arg=$1\"\n"
         "printf '\\377bad\\n'\necho \"env=$STEP_VALUE\"; echo err >&2; exit 5\n");
  auto r = run("infra/run.ps1", {"x y"}, {{"STEP_VALUE", "v"}});
  ASSERT_TRUE(r) << errors::debug_core_error(r.error());
  EXPECT_EQ(*r, 5);
  // Standard output keeps its own order; the error line lands somewhere among them.
  std::vector<std::string> out = lines_;
  out.erase(std::remove(out.begin(), out.end(), "err"), out.end());
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "arg=x y", "\xEF\xBF\xBD" "bad", "env=v"}));
  EXPECT_EQ(lines_.size(), 6u);
  const auto calls = ps_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                                                     (dir_ / "infra/run.ps1").string(), "x y"}));
  EXPECT_EQ(calls[0].cwd, dir_.path());
  EXPECT_EQ(slot_.load(), 0u);
}

TEST_F(StepRunner, TimeOutEndsTheWholeGroup) {
  LimitsScope limits(short_limits());
  script("hang.ps1", "sleep 1000 & echo $!\nsleep 1000\n");
  auto r = run("hang.ps1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), errors::CoreError(errors::ScriptFailed{.path = "hang.ps1", .exit_code = -1, .stderr_ = "timeout"}));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(gone(std::stol(lines_[0])));
  EXPECT_EQ(slot_.load(), 0u);
}

TEST_F(StepRunner, CancelEndsTheTreeAndTheSlotFollowsTheChild) {
  script("long.ps1", "echo $$\nsleep 1000 & echo $!\nsleep 1000\n");
  std::vector<std::uint32_t> seen_slot;
  sink_ = [&](const std::string& line) {
    lines_.push_back(line);
    seen_slot.push_back(slot_.load());
    if (lines_.size() == 2) cancel_ = true;
  };
  auto r = run("long.ps1");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<errors::UserAborted>());
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(seen_slot[0], static_cast<std::uint32_t>(std::stol(lines_[0])));
  EXPECT_TRUE(gone(std::stol(lines_[1])));
  EXPECT_EQ(slot_.load(), 0u);

  // A flag set before the start ends the script at once; an exit code never comes back.
  lines_.clear();
  script("quick.ps1", "exit 0\n");
  auto early = run("quick.ps1");
  ASSERT_FALSE(early);
  EXPECT_TRUE(early.error().is<errors::UserAborted>());
}

TEST_F(StepRunner, SpawnFailureIsIoWithTheFullPath) {
  test::ScopedEnv no_path("PATH", (dir_ / "empty").c_str());
  auto r = run("a/b.ps1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().get<errors::Io>()->context, "spawn " + (dir_ / "a/b.ps1").string());
  EXPECT_EQ(slot_.load(), 0u);
}

TEST(PsQuote, DoublesEveryQuotePowerShellKnows) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it''s'"},
      {"don\xE2\x80\x99t", "'don\xE2\x80\x99\xE2\x80\x99t'"},               // U+2019
      {"\xE2\x80\x98q\xE2\x80\x9B", "'\xE2\x80\x98\xE2\x80\x98q\xE2\x80\x9B\xE2\x80\x9B'"},  // U+2018, U+201B
      {"\xE2\x80\x9A", "'\xE2\x80\x9A\xE2\x80\x9A'"},                          // U+201A
      {"\xE2\x80\x9C\xE2\x80\x94", "'\xE2\x80\x9C\xE2\x80\x94'"},              // U+201C, U+2014: no quote
      {"a'\xE2\x80\x99", "'a''\xE2\x80\x99\xE2\x80\x99'"},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(runner::ps_quote(in), out) << in;
}

TEST(ElevatedTexts, InnerOuterAndLauncherVector) {
  EXPECT_TRUE(runner::is_switch("-Prepared"));
  EXPECT_TRUE(runner::is_switch("-EnvRoot2"));
  EXPECT_FALSE(runner::is_switch("--force"));
  EXPECT_FALSE(runner::is_switch("-x_y"));
  EXPECT_FALSE(runner::is_switch("-"));
  const std::string inner = runner::elevated_inner_command(
      "/cfg/it's/run.ps1", {"-EnvRoot", "/my folder", "-Prepared", "--force", "-x_y"}, "/tmp/k/step-2.log");
  EXPECT_EQ(inner,
            "$PSDefaultParameterValues['Out-File:Encoding']='utf8'; & '/cfg/it''s/run.ps1' -EnvRoot '/my folder' "
            "-Prepared '--force' '-x_y' *> '/tmp/k/step-2.log'");
  const std::string encoded = launch::encode_powershell_command(inner);
  EXPECT_EQ(runner::elevated_outer_command(inner),
            "try { $p = Start-Process powershell -Verb RunAs -Wait -PassThru -ArgumentList "
            "'-NoProfile','-ExecutionPolicy','Bypass','-EncodedCommand','" +
                encoded + "'; exit $p.ExitCode } catch { exit 1223 }");
  {
    test::ScopedEnv launcher("KORVANE_ELEVATE", nullptr);
    EXPECT_EQ(runner::elevated_argv(inner), (std::vector<std::string>{"pkexec", "powershell", "-NoProfile",
                                                                      "-ExecutionPolicy", "Bypass", "-EncodedCommand",
                                                                      encoded}));
  }
  test::ScopedEnv launcher("KORVANE_ELEVATE", "/opt/elevate");
  EXPECT_EQ(runner::elevated_argv(inner).front(), "/opt/elevate");
}

TEST(StepLogTail, ByteOrderMarkAndPartialLastLine) {
  test::TempDir d;
  const fs::path log = d / "step-0.log";
  test::write_file(log, "\xEF\xBB\xBFone\r\ntwo  \n\n   \nthr");
  std::vector<std::string> lines;
  auto sink = [&](const std::string& l) { lines.push_back(l); };
  const std::uint64_t first = runner::tail_step_log(log, 0, false, sink);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(first, 3u + std::string("one\r\ntwo  \n\n   \n").size());
  EXPECT_EQ(runner::tail_step_log(log, first, false, sink), first);  // the partial line waits
  EXPECT_EQ(lines.size(), 2u);
  test::write_file(log, "\xEF\xBB\xBFone\r\ntwo  \n\n   \nthree\xFF");
  const std::uint64_t last = runner::tail_step_log(log, first, true, sink);
  EXPECT_EQ(lines.back(), "three\xEF\xBF\xBD");
  EXPECT_EQ(last, fs::file_size(log));
  EXPECT_EQ(runner::tail_step_log(d / "missing.log", 7, true, sink), 7u);
}

class ElevatedRun : public StepRunner {
 protected:
  fs::path log_ = dir_ / "logs" / "step-1.log";
  void launcher(const std::string& body) {
    test::write_script(ps_.bin() / "elevate", body);
    env_.emplace("KORVANE_ELEVATE", (ps_.bin() / "elevate").c_str());
    fs::create_directories(log_.parent_path());
  }
  std::optional<test::ScopedEnv> env_;
};

TEST_F(ElevatedRun, FollowsTheLogAndReturnsTheCode) {
  launcher("echo \"$@\" > '" + (dir_ / "launcher-args").string() + "'\nprintf 'first\\nsecond' > '" + log_.string() +
           "'\nexit 4\n");
  script("admin.ps1", "exit 0\n");
  auto r = runner::run_elevated(dir_.path(), "admin.ps1", {"-Force"}, log_, cancel_, sink_);
  ASSERT_TRUE(r) << errors::debug_core_error(r.error());
  EXPECT_EQ(*r, 4);
  EXPECT_EQ(lines_, (std::vector<std::string>{"Esperando confirmacion de UAC...", "first", "second"}));
  const std::string args = test::read_file(dir_ / "launcher-args");
  EXPECT_TRUE(args.starts_with("powershell -NoProfile -ExecutionPolicy Bypass -EncodedCommand ")) << args;
}

TEST_F(ElevatedRun, DeclinedPromptAndLogThroughALink) {
  launcher("exit 126\n");
  auto declined = runner::run_elevated(dir_.path(), "admin.ps1", {}, log_, cancel_, sink_);
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error(), errors::CoreError(errors::ElevationDeclined{.script = "admin.ps1"}));

  // A log name taken by a link is refused; the link's target is untouched.
  test::write_file(dir_ / "victim", "keep");
  fs::remove(log_);
  fs::create_symlink(dir_ / "victim", log_);
  auto linked = runner::run_elevated(dir_.path(), "admin.ps1", {}, log_, cancel_, sink_);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().get<errors::Io>()->context, "crear log " + log_.string());
  EXPECT_EQ(test::read_file(dir_ / "victim"), "keep");
}

}  // namespace
