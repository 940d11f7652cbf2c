#include "core/repos/clone.h"

#include <signal.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;

// A bare repository with one commit, in <dir>/remote.git.
fs::path make_bare(const test::TempDir& dir) {
  const fs::path work = dir / "seed";
  fs::create_directories(work);
  test::git(work, {"init", "-q"});
  test::write_file(work / "README.md", "seed\n");
  test::git(work, {"add", "."});
  test::git(work, {"commit", "-q", "-m", "seed"});
  test::git(dir.path(), {"clone", "-q", "--bare", work.string(), (dir / "remote.git").string()});
  return dir / "remote.git";
}

// Running, not merely an unreaped zombie (a killed grandchild waits for whoever adopted it).
bool process_alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(GitCloneName, FolderNameFromUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://host/owner/repo.git", "repo"}, {"https://host/owner/repo/", "repo"},
      {"git@host:owner/repo.git", "repo"},     {"C:\\src\\repo", "repo"},
      {"host:repo", "repo"},                   {"  https://host/o/spaced.git \n", "spaced"},
      {"https://host/owner/Repo.GIT", "Repo.GIT"}, {"https://host/owner/.git", ""},
      {"///", ""},                             {"plain", "plain"},
      {"https://me:s3cret@example.invalid/", "example.invalid"}, {"https://me:s3cret@host/o/r.git", "r"},
      {"https://me@host:repo", "repo"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(repo_clone::folder_name_from_url(url), name) << url;
}

TEST(GitClone, ClonesLocalBareRepositoriesByUrlAndPath) {
  test::TempDir dir;
  const fs::path bare = make_bare(dir);
  for (const auto& [url, name] : std::vector<std::pair<std::string, std::string>>{
           {"file://" + bare.string(), "by-url"}, {bare.string(), "by-path"}}) {
    std::vector<std::string> lines;
    auto outcome = repo_clone::run_clone(dir.path(), name, url, {.cancel = nullptr, .on_child = {}, .on_progress = [&](const std::string& l) {
                                                                  lines.push_back(l);
                                                                }});
    ASSERT_TRUE(outcome) << errors::debug_core_error(outcome.error());
    EXPECT_TRUE(std::holds_alternative<repo_clone::Completed>(*outcome)) << url;
    EXPECT_EQ(test::read_file(dir / name / "README.md"), "seed\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Cloning into '" + name + "'...");
  }
}

TEST(GitClone, FailedCloneCarriesTheLastErrorLines) {
  test::TempDir dir;
  auto outcome = repo_clone::run_clone(dir.path(), "x", (dir / "missing.git").string(), {});
  ASSERT_TRUE(outcome);
  const auto* failed = std::get_if<repo_clone::Failed>(&*outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_NE(failed->stderr_tail.find("fatal:"), std::string::npos) << failed->stderr_tail;

  // Only the last 20 non-empty lines are kept.
  test::ScriptedGit stub(dir / "stub-bin", "i=1; while [ $i -le 30 ]; do echo \"line $i\" >&2; echo >&2; i=$((i+1)); done\n"
                    "echo 'fatal: gone' >&2; exit 128\n");
  outcome = repo_clone::run_clone(dir.path(), "y", "https://example.invalid/y.git", {});
  ASSERT_TRUE(outcome);
  failed = std::get_if<repo_clone::Failed>(&*outcome);
  ASSERT_NE(failed, nullptr);
  std::string expected;
  for (int i = 12; i <= 30; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(failed->stderr_tail, expected + "fatal: gone");
}

TEST(GitCloneRedact, UrlCredentials) {
  const repo_clone::UrlRedactor redact("https://me:p@ss@host/o/r.git");
  EXPECT_EQ(redact("clone https://me:p@ss@host/o/r.git"), "clone https://[REDACTED:userinfo]@host/o/r.git");
  EXPECT_EQ(redact("bare me:p@ss here"), "bare [REDACTED:userinfo] here");
  EXPECT_EQ(repo_clone::UrlRedactor("ssh://git@host/o/r")("ssh://git@host/o/r: git"), "ssh://git@host/o/r: git");
  EXPECT_EQ(repo_clone::UrlRedactor("/plain/path")("x https://u:p@h/y"), "x https://[REDACTED:userinfo]@h/y");
}

TEST(GitClone, CredentialsReachGitButNotTheLines) {
  test::TempDir dir;
  const fs::path seen = dir / "seen-url";
  test::ScriptedGit stub(dir / "stub-bin", "printf '%s' \"$4\" > '" + seen.string() +
                        "'\necho \"fatal: unable to access '$4': denied\" >&2; exit 128\n");
  const std::string url = "https://me:s3cret@example.invalid/o/r.git";
  std::vector<std::string> lines;
  auto outcome = repo_clone::run_clone(dir.path(), "r", url, {.cancel = nullptr, .on_child = {}, .on_progress = [&](const std::string& l) {
                                                                 lines.push_back(l);
                                                               }});
  ASSERT_TRUE(outcome);
  const auto* failed = std::get_if<repo_clone::Failed>(&*outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(test::read_file(seen), url);
  EXPECT_EQ(failed->stderr_tail, "fatal: unable to access 'https://[REDACTED:userinfo]@example.invalid/o/r.git': denied");
  EXPECT_EQ(lines, std::vector<std::string>{failed->stderr_tail});
}

TEST(GitClone, CarriageReturnRedrawsArriveAsLines) {
  test::TempDir dir;
  test::ScriptedGit stub(dir / "stub-bin", "printf 'Receiving objects:  10%% (1/10)\\rReceiving objects:  50%% (5/10)\\r"
                    "Receiving objects: 100%% (10/10), done.\\r\\n  \\r\\nResolving deltas: 100%%\\n' >&2\n");
  std::vector<std::string> lines;
  auto outcome = repo_clone::run_clone(dir.path(), "r", "https://example.invalid/r.git",
                                      {.cancel = nullptr, .on_child = {}, .on_progress = [&](const std::string& l) { lines.push_back(l); }});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<repo_clone::Completed>(*outcome));
  EXPECT_EQ(lines, (std::vector<std::string>{"Receiving objects:  10% (1/10)", "Receiving objects:  50% (5/10)",
                                             "Receiving objects: 100% (10/10), done.", "Resolving deltas: 100%"}));
}

TEST(GitClone, CancelEndsTheWholeProcessGroup) {
  test::TempDir dir;
  const fs::path pid_file = dir / "sleep.pid";
  test::ScriptedGit stub(dir / "stub-bin", "sleep 30 & echo $! > '" + pid_file.string() + "'\n"
                    "printf 'Receiving objects:  1%%\\r' >&2\nwait\n");
  std::atomic<bool> cancel{false};
  std::atomic<std::uint32_t> child{0};
  auto outcome = repo_clone::run_clone(dir.path(), "slow", "https://example.invalid/slow.git",
                                      {.cancel = &cancel,
                                       .on_child = [&](std::uint32_t pid) { child = pid; },
                                       .on_progress = [&](const std::string&) { cancel = true; }});
  ASSERT_TRUE(outcome) << errors::debug_core_error(outcome.error());
  EXPECT_TRUE(std::holds_alternative<repo_clone::Cancelled>(*outcome));
  ASSERT_NE(child.load(), 0u);
  EXPECT_FALSE(process_alive(static_cast<pid_t>(child.load())));
  const pid_t sleeper = std::atoi(test::read_file(pid_file).c_str());
  ASSERT_GT(sleeper, 0);
  for (int i = 0; i < 100 && process_alive(sleeper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(process_alive(sleeper));
}

TEST(GitClone, CancelBeforeGitStartsStillEndsIt) {
  test::TempDir dir;
  test::ScriptedGit stub(dir / "stub-bin", "sleep 30\n");
  std::atomic<bool> cancel{true};
  const auto start = std::chrono::steady_clock::now();
  auto outcome = repo_clone::run_clone(dir.path(), "x", "https://example.invalid/x.git", {.cancel = &cancel, .on_child = {}, .on_progress = {}});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<repo_clone::Cancelled>(*outcome));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(GitClone, MissingGitIsASpawnError) {
  test::TempDir dir;
  test::ScopedEnv path("PATH", (dir / "empty-bin").c_str());
  auto outcome = repo_clone::run_clone(dir.path(), "x", "https://example.invalid/x.git", {});
  ASSERT_FALSE(outcome);
  const auto* io = outcome.error().get<errors::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->context, "spawn git clone");
}

TEST(GitClone, LeavesTheGlobalGitConfigurationAlone) {
  test::TempDir dir;
  const fs::path bare = make_bare(dir);
  const fs::path global = std::getenv("GIT_CONFIG_GLOBAL");
  const std::string before = test::read_file(global);
  auto outcome = repo_clone::run_clone(dir.path(), "copy", bare.string(), {});
  ASSERT_TRUE(outcome) << errors::debug_core_error(outcome.error());
  EXPECT_TRUE(std::holds_alternative<repo_clone::Completed>(*outcome));
  EXPECT_EQ(test::read_file(global), before);
}

}  // namespace
