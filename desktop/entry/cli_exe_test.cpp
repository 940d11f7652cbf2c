// The command-line face of the built korvane-manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "desktop/entry/cli.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

const std::string& exe() {
  static const std::string path = std::string(KORVANE_BINARY_DIR) + "/desktop/korvane-manager";
  return path;
}

test::RunResult run_exe(std::vector<std::string> args) {
  args.insert(args.begin(), exe());
  return test::run(args);
}

TEST(CliExe, UsageErrorsPrintMessageAndUsageOnStandardErrorWithCode2) {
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
  EXPECT_EQ(std::ranges::count(cli::help_text(), '\n'), 9);
  for (const char* word : {"--version", "-V"}) {
    auto r = run_exe({word});
    EXPECT_EQ(r.exit_code, 0) << word;
    EXPECT_EQ(r.out, "korvane-manager 1.8.24\n") << word;
  }
}

TEST(CliExe, RunnersOfUnbuiltFeaturesFailWithInternal) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"guide", "my-id", "--no-launch"}, "guide"},
      {{"triage"}, "triage"},
      {{"--register-user-path"}, "--register-user-path"},
      {{"--unregister-user-path"}, "--unregister-user-path"},
  };
  for (const auto& [args, context] : cases) {
    auto r = run_exe(args);
    EXPECT_EQ(r.exit_code, 1) << context;
    EXPECT_EQ(r.err, "error[internal]: internal error at " + context + ": not implemented\n");
  }
}

TEST(CliExe, EveryRunLogsTheBannerToTheFileAndNothingToTheConsole) {
  test::TempDir local;
  test::ScopedEnv env("LOCALAPPDATA", local.path().c_str());
  auto r = run_exe({"--version"});
  EXPECT_EQ(r.out, "korvane-manager 1.8.24\n");
  run_exe({"nope"});
  std::string log = test::read_file(local / "KorvaneManager/logs/korvane-manager.log");
  std::size_t banners = 0;
  for (std::size_t at = 0; (at = log.find("\"message\":\"Korvane Manager 1.8.24 starting (cli)\"", at)) != std::string::npos; ++at) {
    ++banners;
  }
  EXPECT_EQ(banners, 2u);
  EXPECT_NE(log.find("\"message\":\"cli output: korvane-manager 1.8.24\\n\""), std::string::npos);
  EXPECT_NE(log.find("\"level\":\"WARN\",\"fields\":{\"message\":\"cli error output: error: unknown command 'nope'"),
            std::string::npos);
}

}  // namespace
