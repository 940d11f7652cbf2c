// The command-line face of the built korvane-manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/cli_shim.h"
#include "core/platform/registry.h"
#include "desktop/entry/cli.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

const std::string& exe() {
  static const std::string path = KORVANE_BINARY_DIR "/desktop/korvane-manager";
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

TEST(CliExe, UserPathRegistrationWritesBothShimsAndOneEntryAndIsUndone) {
  namespace reg = platform::registry;
  test::TempDir d;
  test::ScopedEnv local("LOCALAPPDATA", (d / "local").c_str());
  test::ScopedEnv store("KORVANE_REGISTRY_DIR", (d / "reg").c_str());
  const fs::path bin = d / "local" / "KorvaneManager" / "bin";
  const fs::path backups = d / "local" / "KorvaneManager" / "user-path-backups";
  auto count = [&] {
    std::error_code ec;
    return std::distance(fs::directory_iterator(backups, ec), fs::directory_iterator());
  };
  auto user_path = [] { return reg::read_value(reg::Root::CurrentUser, "Environment", "Path").value(); };
  const std::string exe_path = fs::canonical(exe()).native();

  for (int run = 0; run < 2; ++run) {
    auto r = run_exe({"--register-user-path"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(test::read_file(bin / "korvane-manager.cmd"),
              cli_shim::cmd_text(cli_shim::shim_target(exe_path, (d / "local").native())));
    EXPECT_EQ(test::read_file(bin / "korvane-manager"), cli_shim::posix_text(exe_path));
    EXPECT_EQ(test::mode_of(bin / "korvane-manager") & 0777, 0755u);
    EXPECT_EQ(user_path(), (reg::Value{reg::kExpandSz, reg::utf16_value_bytes(bin.native())}));
    EXPECT_EQ(count(), 1);  // the second run changes nothing and backs nothing up
  }
  auto shim = test::run({(bin / "korvane-manager").native(), "--version"});
  EXPECT_EQ(shim.out, "korvane-manager 1.8.24\n");

  auto r = run_exe({"--unregister-user-path"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_FALSE(fs::exists(bin));
  EXPECT_EQ(user_path(), (reg::Value{reg::kExpandSz, reg::utf16_value_bytes("")}));
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(run_exe({"--unregister-user-path"}).exit_code, 0);

  test::write_file(d / "file", "");
  test::ScopedEnv refusing("KORVANE_REGISTRY_DIR", (d / "file" / "reg").c_str());
  r = run_exe({"--register-user-path"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("error[io]: ")) << r.err;
  EXPECT_NE(r.err.find("open HKCU\\Environment\\Path"), std::string::npos) << r.err;
}

}  // namespace
