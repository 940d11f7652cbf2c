#include "desktop/host/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/logging.h"
#include "desktop/host/command_test_harness.h"
#include "desktop/host/log_tail.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

TEST(LogFilter, LevelsTargetsAndFallback) {
  auto info = logging::Filter::fallback();
  EXPECT_TRUE(info.enabled(logging::Level::Info, "korvane_core::x"));
  EXPECT_FALSE(info.enabled(logging::Level::Debug, "korvane_core::x"));

  auto list = logging::Filter::parse("warn,korvane_core::sessions=debug,,");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->enabled(logging::Level::Debug, "korvane_core::sessions::codex"));
  EXPECT_FALSE(list->enabled(logging::Level::Info, "korvane_manager_lib"));
  EXPECT_TRUE(list->enabled(logging::Level::Warn, "korvane_manager_lib"));

  auto nothing = logging::Filter::parse(",,");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->enabled(logging::Level::Error, "korvane_manager_lib"));
  EXPECT_FALSE(logging::Filter::parse("bad level!"));
  EXPECT_FALSE(logging::Filter::parse("x=noisy"));

  {
    test::ScopedEnv env("KORVANE_LOG", nullptr);
    EXPECT_FALSE(logging::Filter::from_env().enabled(logging::Level::Debug, "a"));
    EXPECT_TRUE(logging::Filter::from_env().enabled(logging::Level::Info, "a"));
  }
  {
    test::ScopedEnv env("KORVANE_LOG", "debug,??");
    EXPECT_FALSE(logging::Filter::from_env().enabled(logging::Level::Debug, "a"));
  }
  {
    test::ScopedEnv env("KORVANE_LOG", "");
    EXPECT_FALSE(logging::Filter::from_env().enabled(logging::Level::Error, "a"));
  }
}

TEST(LogLines, JsonShapeAndConsoleCopy) {
  test::LogCapture c(logging::Filter::fallback());
  {
    logging::Span outer("outer", {{"repo", "r"}});
    logging::info("korvane_manager_lib", "hello", {{"n", 3}, {"ok", true}, {"x", 1.5}});
  }
  logging::debug("korvane_manager_lib", "hidden");
  ASSERT_EQ(c.lines().size(), 1u);
  const std::string line = c.lines()[0];
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\{"timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z","level":"INFO",)"
                       R"("fields":\{"message":"hello","n":3,"ok":true,"x":1\.5\},"target":"korvane_manager_lib",)"
                       R"("span":\{"repo":"r","name":"outer"\},"spans":\[\{"repo":"r","name":"outer"\}\]\}\n)")))
      << line;
  std::vector<logging::FormattedSpan> none;
  EXPECT_EQ(logging::format_console_line("T", logging::Level::Info, "Korvane Manager 1.8.24 starting (gui)", {}, none),
            "T  INFO Korvane Manager 1.8.24 starting (gui)");
  EXPECT_EQ(logging::format_console_line("T", logging::Level::Warn, "m", {{"k", 2}}, none), "T  WARN m k=2");
}

TEST(LogLines, SecretsNeverReachTheLog) {
  test::LogCapture c(logging::Filter::fallback());
  logging::warn("korvane_core::git", "clone https://user:ghp_0123456789abcdefghijklmnopqrstuvwxyz@example.com/r.git failed",
                {{"header", "Authorization: Bearer abcdefghijklmnopqrstuvwxyz0123456789"}});
  test::CommandHarness h;
  h.call("log_frontend_event",
         R"({"level":"error","scope":"ui","message":"token=sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789"})");
  ASSERT_EQ(c.lines().size(), 2u);
  for (const std::string& line : c.lines()) {
    EXPECT_EQ(line.find("ghp_0123456789"), std::string::npos) << line;
    EXPECT_EQ(line.find("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << line;
    EXPECT_NE(line.find("REDACTED"), std::string::npos) << line;
  }
}

// Messages and fields alike: a token as a URL's user part, bare tokens of the common shapes and
// assignments are masked; a line without secrets is written as it was given.
TEST(LogLines, CommonCredentialShapesAreMaskedInMessagesAndFields) {
  const std::string token = "ghp_Zx81kQ0pLm3NvB7cR2tY5uW9aS4dF6gH1jK0";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"clone https://" + token + "@github.com/o/r.git failed", "clone https://[REDACTED:userinfo]@github.com/o/r.git failed"},
      {"using " + token, "using [REDACTED:github-token]"},
      {"DB_PASSWORD=hunter2 api_key: k1", "DB_PASSWORD=[REDACTED:secret] api_key: [REDACTED:secret]"},
      {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl", "jwt [REDACTED:jwt]"},
      {"fetch https://github.com/o/r.git from git@github.com:o/r.git", "fetch https://github.com/o/r.git from git@github.com:o/r.git"},
  };
  for (const auto& [raw, masked] : cases) {
    test::LogCapture c(logging::Filter::fallback());
    logging::warn("korvane_core::git", raw, {{"detail", raw}});
    ASSERT_EQ(c.lines().size(), 1u) << raw;
    const std::string quoted = nlohmann::json(masked).dump();
    EXPECT_NE(c.lines()[0].find("\"message\":" + quoted + ",\"detail\":" + quoted), std::string::npos) << c.lines()[0];
  }
}

TEST(LogFrontendEvent, LevelsAndScope) {
  test::LogCapture c(*logging::Filter::parse("error"));
  test::CommandHarness h;
  for (const char* level : {"error", "Warn", "ERROR", "warn", ""})
    EXPECT_EQ(h.call("log_frontend_event",
                     std::string(R"({"level":")") + level + R"(","scope":"panel","message":"m"})").json,
              "null");
  ASSERT_EQ(c.lines().size(), 1u);
  EXPECT_NE(c.lines()[0].find(R"("level":"ERROR","fields":{"message":"m","scope":"panel"},"target":"korvane_core::frontend")"),
            std::string::npos)
      << c.lines()[0];
  c.install(logging::Filter::fallback());
  h.call("log_frontend_event", R"({"level":"Warn","scope":"s","message":"w"})");
  ASSERT_EQ(c.lines().size(), 2u);
  EXPECT_NE(c.lines()[1].find(R"("level":"INFO")"), std::string::npos);
}

TEST(LogFile, TwoWritersAppendWholeLines) {
  test::TempDir dir;
  const fs::path file = dir / "korvane-manager.log";
  test::write_file(file, "old line\n");
  {
    auto a = app::LogFileWriter::open(file);
    auto b = app::LogFileWriter::open(file);
    ASSERT_TRUE(a && b);
    auto fill = [](app::LogFileWriter& w, char tag) {
      for (int i = 0; i < 3000; ++i) w.write_line("{\"w\":\"" + std::string(200, tag) + "\",\"i\":" + std::to_string(i) + "}\n");
    };
    std::thread ta(fill, std::ref(*a), 'a'), tb(fill, std::ref(*b), 'b');
    ta.join();
    tb.join();
    a->stop();
    b->stop();
  }
  std::string text = test::read_file(file);
  ASSERT_EQ(text.rfind("old line\n", 0), 0u);
  std::istringstream in(text.substr(9));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    EXPECT_TRUE(nlohmann::json::accept(line)) << line.substr(0, 80);
  }
  EXPECT_EQ(count, 6000);
}

TEST(LogFile, AFullQueueDropsLinesWithoutBlocking) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  auto writer = app::LogFileWriter::adopt(fds[1], 100);
  const std::string line(1000, 'x');
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 10000; ++i) writer->write_line(line + "\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // The pipe holds a few lines, the worker one, the queue 100: every other line was dropped.
  EXPECT_GE(writer->dropped(), 10000u - 110u);
  std::thread drain([fd = fds[0]] {
    char buf[65536];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
  writer.reset();  // writes what is queued, then closes the pipe
  drain.join();
  ::close(fds[0]);
}

TEST(InitLogging, WithoutADataFolderTheCommandLineLogsNowhere) {
  test::ScopedEnv a("LOCALAPPDATA", nullptr), b("XDG_DATA_HOME", nullptr), c("HOME", nullptr);
  auto guard = app::init_logging(false);
  EXPECT_EQ(guard, nullptr);
  EXPECT_FALSE(logging::enabled(logging::Level::Error, "korvane_manager_lib"));
  logging::uninstall();
}

TEST(InitLogging, AppendsToTheLogFileInTheDataFolder) {
  test::TempDir dir;
  test::ScopedEnv local("LOCALAPPDATA", dir.path().c_str());
  test::ScopedEnv filter("KORVANE_LOG", nullptr);
  const fs::path file = dir / "KorvaneManager" / "logs" / "korvane-manager.log";
  for (int run = 0; run < 2; ++run) {
    auto guard = app::init_logging(false);
    ASSERT_NE(guard, nullptr);
    logging::info("korvane_manager_lib", "run " + std::to_string(run));
    logging::debug("korvane_manager_lib", "not written");
    guard.reset();
    logging::uninstall();
  }
  std::string text = test::read_file(file);
  EXPECT_NE(text.find(R"("message":"run 0")"), std::string::npos);
  EXPECT_NE(text.find(R"("message":"run 1")"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

// tail_log_file: the text of the file and the lines asked for, against the answer.
TEST(TailLog, LastLinesOfTheFile) {
  test::TempDir dir;
  struct Case {
    std::string text;
    std::size_t n;
    std::string expected;
  };
  const std::string big_line(70000, 'y');  // longer than one read block
  const Case cases[] = {
      {"a\nb\nc\n", 2, "b\nc"},
      {"a\nb\nc", 2, "b\nc"},
      {"a\r\nb\r\nc\r\n", 5, "a\nb\nc"},
      {"a\rb\n", 1, "a\rb"},
      {"\n\nz\n", 3, "\n\nz"},
      {"", 3, ""},
      {"only", 1, "only"},
      {"x\n" + big_line + "\r\n" + "tail\n", 2, big_line + "\ntail"},
      {"bad \xff byte\n", 1, "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    test::write_file(dir / "log", c.text);
    auto out = app::tail_lines(dir / "log", c.n);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.expected) << c.text.substr(0, 20);
  }
}

TEST(TailLog, CommandClampsAndAnswersEmptyWithoutAFile) {
  test::TempDir dir;
  test::ScopedEnv local("LOCALAPPDATA", dir.path().c_str());
  test::CommandHarness h;
  EXPECT_EQ(h.call("tail_log_file", R"({"lines":3})").json, "\"\"");
  const fs::path logs = dir / "KorvaneManager" / "logs";
  fs::create_directories(logs);
  std::string text;
  for (int i = 1; i <= 600; ++i) text += "line " + std::to_string(i) + "\n";
  test::write_file(logs / "korvane-manager.log", text);
  EXPECT_EQ(h.call("tail_log_file", R"({"lines":0})").json, "\"line 600\"");
  auto most = nlohmann::json::parse(h.call("tail_log_file", R"({"lines":10000})").json).get<std::string>();
  EXPECT_EQ(std::count(most.begin(), most.end(), '\n'), 499);
  EXPECT_EQ(most.rfind("line 101\n", 0), 0u);
  {
    test::ScopedEnv a("LOCALAPPDATA", nullptr), b("XDG_DATA_HOME", nullptr), c("HOME", nullptr);
    EXPECT_EQ(h.call("tail_log_file", R"({"lines":3})").json, "\"\"");
    EXPECT_EQ(h.call("get_log_dir").json, R"({"path":null,"file":null,"file_exists":false})");
  }
  EXPECT_EQ(h.call("get_log_dir").json, "{\"path\":\"" + logs.native() + "\",\"file\":\"" +
                                             (logs / "korvane-manager.log").native() + "\",\"file_exists\":true}");
  fs::remove(logs / "korvane-manager.log");
  fs::create_directory(logs / "korvane-manager.log");
  EXPECT_NE(h.call("get_log_dir").json.find("\"file_exists\":false"), std::string::npos);
  EXPECT_EQ(h.call("tail_log_file", R"({"lines":3})").json, "\"\"");
}

}  // namespace
