/*
 * Checks the command-line parser through its public entry point, and the environment scrub on the
 * real process environment. Refused input is compared by its exact message, which also fixes which
 * of several possible errors wins. Accepted input is checked by the type of command and its
 * fields.
 */
#include "desktop/entry/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/host/env_scrub.h"
#include "tests/support/test_env.h"

namespace {

using Args = std::vector<std::string>;

// Reduces a parse to comparable text. The "<parsed>" marker matches none of the expected messages,
// so a line that is wrongly accepted shows up as a plain mismatch.
std::string usage_of(const Args& args) {
  auto r = app::parse_command_line(args);
  return r ? std::string("<parsed>") : r.error();
}

TEST(CommandLine, UsageErrorsNameTheOffendingArgument) {
  // Each row pairs an argument list with its full message. Several rows settle precedence: with
  // "-h a b" only the first extra argument is named, and "--credentials a --credentials" reports
  // the repetition, not the missing value.
  const std::vector<std::pair<Args, std::string>> cases = {
      {{""}, "unknown command ''"},
      {{"HELP"}, "unknown command 'HELP'"},
      {{"--version", "extra"}, "unexpected argument 'extra'"},
      {{"-h", "a", "b"}, "unexpected argument 'a'"},
      {{"--register-user-path", "x"}, "unexpected argument 'x'"},
      {{"guide"}, "guide needs a configurator id"},
      {{"guide", "--no-launch"},
       "invalid configurator id '--no-launch': use lowercase letters, digits and dashes, starting with a letter or digit"},
      {{"guide", "My-id"},
       "invalid configurator id 'My-id': use lowercase letters, digits and dashes, starting with a letter or digit"},
      {{"guide", "-x"}, "invalid configurator id '-x': use lowercase letters, digits and dashes, starting with a letter or digit"},
      {{"guide", ""}, "invalid configurator id '': use lowercase letters, digits and dashes, starting with a letter or digit"},
      {{"guide", "my-id", "--input", "a=1", "--input", "a=2"}, "--input 'a' is repeated"},
      {{"guide", "my-id", "--input", "=b"}, "--input expects <key>=<value>, got '=b'"},
      {{"guide", "my-id", "--input", "nokey"}, "--input expects <key>=<value>, got 'nokey'"},
      {{"guide", "my-id", "--input", "--no-launch"}, "--input expects <key>=<value>, got '--no-launch'"},
      {{"guide", "my-id", "--input"}, "--input needs a value"},
      {{"guide", "my-id", "--credentials"}, "--credentials needs a value"},
      {{"guide", "my-id", "--credentials", "a", "--credentials", "b"}, "--credentials is repeated"},
      {{"guide", "my-id", "--credentials", "a", "--credentials"}, "--credentials is repeated"},
      {{"guide", "my-id", "extra"}, "unknown option 'extra'"},
      {{"triage", "--credentials", "c.yaml"}, "unknown option '--credentials'"},
      {{"triage", "--input", "a=b", "-x"}, "unknown option '-x'"},
  };
  // The first argument is printed on a mismatch to help find the row.
  for (const auto& [args, message] : cases) EXPECT_EQ(usage_of(args), message) << args.front();
}

TEST(CommandLine, WordsAndOptionsParse) {
  // The result is dereferenced without a check, so these lines rely on the parse succeeding.
  EXPECT_TRUE(std::holds_alternative<cli::Help>(*app::parse_command_line(Args{"help"})));
  EXPECT_TRUE(std::holds_alternative<cli::Help>(*app::parse_command_line(Args{"--help"})));
  EXPECT_TRUE(std::holds_alternative<cli::Help>(*app::parse_command_line(Args{"-h"})));
  EXPECT_TRUE(std::holds_alternative<cli::Version>(*app::parse_command_line(Args{"-V"})));
  // std::get throws when another alternative is held, so a wrong command type fails the test too.
  EXPECT_TRUE(std::get<cli::UserPath>(*app::parse_command_line(Args{"--register-user-path"})).register_path);
  EXPECT_FALSE(std::get<cli::UserPath>(*app::parse_command_line(Args{"--unregister-user-path"})).register_path);

  // One line gathers the lenient cases: an id that starts with a digit and ends in a dash, keys
  // differing only in case, an empty value, a value containing '=', and a repeated "--no-launch".
  auto guide = std::get<cli::Guide>(*app::parse_command_line(
      Args{"guide", "9-lives-", "--input", "A=1", "--input", "a=", "--input", "k=b=c", "--no-launch", "--no-launch",
           "--credentials", "--input"}));
  EXPECT_EQ(guide.id, "9-lives-");
  // "A" and "a" stay separate keys, and the order of the command line is kept.
  EXPECT_EQ(guide.inputs, (cli::Inputs{{"A", "1"}, {"a", ""}, {"k", "b=c"}}));
  EXPECT_TRUE(guide.no_launch);
  // The argument after "--credentials" is its value even when it is spelled like an option;
  // otherwise the final "--input" would be reported as lacking a value.
  EXPECT_EQ(guide.credentials, std::filesystem::path("--input"));

  // Without "--no-launch" the flag must stay false.
  auto triage = std::get<cli::Triage>(*app::parse_command_line(Args{"triage", "--input", "x=y"}));
  EXPECT_EQ(triage.inputs, (cli::Inputs{{"x", "y"}}));
  EXPECT_FALSE(triage.no_launch);
}

TEST(EnvScrub, RemovesKrmNamesInAnyCaseAndNothingElse) {
  // The two kept names are near misses: "KRMX" has no underscore in fourth place, and "X_KRM_"
  // holds the prefix but does not start with it. The variables must be set before the scrub, which
  // works on what it finds at the time of the call.
  test::ScopedEnv a("krm_input_x", "1"), b("KRM_CONFIGURATOR_ID", "id"), keep1("KRMX", "4"), keep2("X_KRM_", "5");
  app::scrub_krm_environment();
  EXPECT_EQ(std::getenv("krm_input_x"), nullptr);
  EXPECT_EQ(std::getenv("KRM_CONFIGURATOR_ID"), nullptr);
  EXPECT_STREQ(std::getenv("KRMX"), "4");
  EXPECT_STREQ(std::getenv("X_KRM_"), "5");
}

}  // namespace
