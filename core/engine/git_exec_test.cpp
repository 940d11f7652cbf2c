/*
 * Exercises the runner on a small real repository that is built anew for each test. Where a test
 * needs certain output or the number of starts, a stub for git gives canned replies and records
 * calls; otherwise the real git answers. The lock tests create index.lock by hand, and the timing
 * tests use a steady clock.
 */
#include "core/engine/git_exec.h"

#include <gtest/gtest.h>

#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace engine::git_exec {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The repository has one commit, and f.txt is changed after it, so that "add f.txt" has something
// to write to the index.
class GitExec : public ::testing::Test {
 protected:
  void SetUp() override {
    test::git(dir.path(), {"init", "-q", "-b", "main", repo().string()});
    test::commit_file(repo(), "f.txt", "one\n", "init");
    test::write_file(repo() / "f.txt", "two\n");
  }
  fs::path repo() const { return dir / "repo"; }
  fs::path lock() const { return repo() / ".git" / "index.lock"; }
  test::TempDir dir;
};

// Nobody removes the lock, so each attempt fails. The lower bound of 1200 ms is the sum of the
// three waits, 150 + 350 + 700.
TEST_F(GitExec, HeldIndexLockIsRetriedFourTimesThenReported) {
  test::GitStub stub;
  test::write_file(lock(), "");
  const auto start = Clock::now();
  auto result = run_git(repo(), {"add", "f.txt"});
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(result);
  auto* locked = result.error().get<errors::GitIndexLocked>();
  ASSERT_NE(locked, nullptr) << errors::fmt_core_error(result.error());
  EXPECT_EQ(locked->command, "add f.txt");
  EXPECT_EQ(locked->lock_path, lock().string());
  EXPECT_EQ(stub.calls_of("add").size(), 4u);
  EXPECT_GE(waited, std::chrono::milliseconds(1200));
}

TEST_F(GitExec, LockReleasedAfterTheFirstAttemptSucceeds) {
  test::GitStub stub;
  test::write_file(lock(), "");
  // The lock disappears once the first add has failed on it, so the second start succeeds and two
  // calls are counted.
  stub.after_real_call("rm -f '" + lock().string() + "'");
  auto result = run_git(repo(), {"add", "f.txt"});
  ASSERT_TRUE(result) << errors::fmt_core_error(result.error());
  EXPECT_EQ(result->exit_code, 0u);
  EXPECT_EQ(stub.calls_of("add").size(), 2u);
}

TEST_F(GitExec, LockCaseNeedsAllThreeMarkers) {
  test::GitStub stub;
  // Names the lock and says it exists, but not "unable to create": answered at once.
  stub.reply("add", 0, 128, "fatal: '/r/.git/index.lock': File exists.\n");
  // With one marker absent the failure counts as an ordinary exit: one call, and code 128 handed
  // back as a result.
  auto result = run_git(repo(), {"add", "f.txt"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 128u);
  EXPECT_EQ(stub.calls_of("add").size(), 1u);

  // Without apostrophes the lock path is absent; "another git process" counts like "file exists".
  stub.reply("commit", 0, 128, "fatal: Unable to create C:\\r\\.git\\index.lock: another git process runs\n");
  // This reply also covers the backslash form of the path and the capital "U", which matches only
  // because the text is lowered first.
  auto locked = run_git(repo(), {"commit", "-m", "x"});
  ASSERT_FALSE(locked);
  ASSERT_TRUE(locked.error().is<errors::GitIndexLocked>());
  EXPECT_EQ(locked.error().get<errors::GitIndexLocked>()->lock_path, std::nullopt);
  EXPECT_EQ(stub.calls_of("commit").size(), 4u);
}

TEST_F(GitExec, ErrorsOfStartAndExit) {
  {
    test::TempDir empty;
    // With PATH naming an empty folder there is no git to start. The override is confined to this
    // block because the stub and the runs below need a working PATH.
    test::ScopedEnv path("PATH", empty.path().c_str());
    auto spawn = run_git(repo(), {"status"});
    ASSERT_FALSE(spawn);
    auto* io = spawn.error().get<errors::Io>();
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->context, "spawn git status");
    EXPECT_NE(io->cause.find("No such file"), std::string::npos) << io->cause;
    // Without arguments there is no first word, so the context ends in its blank.
    auto none = run_git(repo(), {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().get<errors::Io>()->context, "spawn git ");
  }
  test::GitStub stub;
  // The outer white space is trimmed, the inner blanks stay, and the invalid byte 0xFF becomes the
  // replacement character, EF BF BD in UTF-8.
  stub.reply("status", 0, 1, "\n  \t boom: it \xff broke  \n\n");
  auto checked = run_git_checked(repo(), {"status", "--short"});
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(),
            errors::CoreError(errors::GitFailed{.command = "status --short", .stderr_ = "boom: it \xEF\xBF\xBD broke"}));
  // A failing exit is a plain result for run_git.
  auto raw = run_git(repo(), {"status", "--short"});
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->exit_code, 1u);
}

TEST_F(GitExec, LinesOfBothOutputsWithoutBlankLines) {
  test::GitStub stub;
  // The stub takes standard error before standard output, yet "c" must come last in the result.
  // The unterminated "b" counts as a line, and the "\r" after "a" is gone.
  stub.reply("status", 0, 0, "c\n", "a\r\n\n  \nb");
  auto lines = run_git_lines(repo(), {"status"});
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(output_lines(" x \r\n\t\n"), (std::vector<std::string>{" x "}));
}

TEST_F(GitExec, LocaleIsCExceptForDirectStarts) {
  // Clears any LC_ALL of the surrounding environment, which a direct start would otherwise pass on
  // to git.
  test::ScopedEnv unset("LC_ALL", nullptr);
  // An alias that begins with "!" is run by a shell, so printenv shows the environment git itself
  // was given. It exits non-zero when the variable is not set, which is what the direct start
  // expects.
  const std::vector<std::string> args = {"-c", "alias.show-locale=!printenv LC_ALL", "show-locale"};
  auto with_c = run_git_lines(repo(), args);
  ASSERT_TRUE(with_c) << errors::fmt_core_error(with_c.error());
  EXPECT_EQ(*with_c, (std::vector<std::string>{"C"}));
  auto plain = run_git(repo(), args, direct("spawn git show-locale"));
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->exit_code, 0u);
}

TEST_F(GitExec, TimeLimitEndsTheWholeGroup) {
  RunOptions options;
  options.time_limit = std::chrono::milliseconds(300);
  const auto start = Clock::now();
  // The alias puts a shell and a sleep below git. If only git were ended, the sleep could keep the
  // outputs open for 30 seconds; the bound of 10 seconds tells the two cases apart.
  auto result = run_git(repo(), {"-c", "alias.hang=!sleep 30; echo late", "hang"}, options);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(result);
  auto* failed = result.error().get<errors::GitFailed>();
  ASSERT_NE(failed, nullptr);
  // 300 ms is not a whole number of seconds, so the text keeps milliseconds.
  EXPECT_EQ(failed->stderr_, "timed out after 300 ms");
}

TEST(GitVersion, ParsesAndDetects) {
  EXPECT_EQ(parse_version("git version 2.39.5\n")->minor, 39);
  auto apple = parse_version("git version 2.42.0 (Apple Git-140)");
  ASSERT_TRUE(apple);
  EXPECT_TRUE(apple->at_least(2, 42));
  EXPECT_FALSE(parse_version("git version 2.41.1")->at_least(2, 42));
  // A higher major number decides alone, although minor 0 is below 42.
  EXPECT_TRUE(parse_version("git version 3.0")->at_least(2, 42));
  EXPECT_FALSE(parse_version("hello"));
  // Asks the real git, so the test needs one on PATH with major version 2 or later.
  auto here = git_version();
  ASSERT_TRUE(here);
  EXPECT_GE(here->major, 2);
}

}  // namespace
}  // namespace engine::git_exec
