#include "core/engine/fetch_upstream.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace engine::fetch_upstream {
namespace {

namespace fs = std::filesystem;
using engine::fetch::FetchSpec;

void push_commits(const fs::path& from, const std::string& branch, int n) {
  for (int i = 0; i < n; ++i) test::commit_file(from, "pushed" + std::to_string(i) + ".txt", "x\n", "remote " + std::to_string(i));
  test::git(from, {"push", "-q", "origin", "HEAD:" + branch});
}

TEST(FetchRemoteForBranch, CountsAgainstTheConfiguredUpstreamAfterFetching) {
  test::RemoteRepos repos;
  const fs::path w = repos.clone();
  push_commits(repos.second_clone(), "main", 5);
  test::commit_file(w, "local1.txt", "1\n", "local 1");
  test::commit_file(w, "local2.txt", "2\n", "local 2");
  test::write_file(w / "README.md", "changed\n");
  test::write_file(w / "new.txt", "new\n");

  auto r = fetch_remote_for_branch(w, "main", "origin");
  ASSERT_TRUE(r) << errors::fmt_core_error(r.error());
  EXPECT_EQ(*r, (FetchRemoteResult{.ahead = 2, .behind = 5, .dirty_count = 2, .upstream_full = "origin/main",
                                   .fetch_fallback = std::nullopt}));
  EXPECT_EQ(to_json(*r), R"({"ahead":2,"behind":5,"dirty_count":2,"upstream_full":"origin/main","fetch_fallback":null})");
}

TEST(FetchRemoteForBranch, WithoutUpstreamFallsBackToTheRemoteBranchOrFails) {
  test::RemoteRepos repos;
  const fs::path w = repos.clone();
  const fs::path other = repos.second_clone();
  test::git(other, {"checkout", "-q", "-b", "topic"});
  push_commits(other, "topic", 1);
  test::git(w, {"branch", "topic", "main"});  // no upstream
  test::git(w, {"branch", "lonely", "main"});

  auto topic = fetch_remote_for_branch(w, "topic", "origin");
  ASSERT_TRUE(topic) << errors::fmt_core_error(topic.error());
  EXPECT_EQ(topic->upstream_full, "origin/topic");
  EXPECT_EQ(topic->behind, 1u);
  EXPECT_EQ(topic->ahead, 0u);

  auto lonely = fetch_remote_for_branch(w, "lonely", "origin");
  ASSERT_FALSE(lonely);
  const auto* g = lonely.error().get<errors::GitFailed>();
  ASSERT_TRUE(g) << errors::fmt_core_error(lonely.error());
  EXPECT_EQ(g->command, "rev-parse --abbrev-ref lonely@{upstream}");
  EXPECT_NE(g->stderr_.find("no upstream configured for branch 'lonely'"), std::string::npos) << g->stderr_;
}

TEST(BranchFetchSpec, ConfigurationWhenUsableElseArguments) {
  test::RemoteRepos repos;
  const fs::path w = repos.clone();
  auto set = [&](const std::string& branch, const std::string& remote, const std::string& merge) {
    test::git(w, {"config", "branch." + branch + ".remote", remote});
    test::git(w, {"config", "branch." + branch + ".merge", merge});
  };
  set("rel", "upstream", "refs/heads/release");
  set("dot", ".", "refs/heads/main");
  set("tag", "origin", "refs/tags/v1");
  set("bare", "origin", "refs/heads/");
  set("dash", "-oops", "refs/heads/x");
  struct Case {
    std::string branch;
    FetchSpec expected;
  };
  const Case cases[] = {
      {"rel", {"upstream", "refs/heads/release", "release"}},
      {"main", {"origin", "refs/heads/main", "main"}},
      {"dot", {"fork", "refs/heads/dot", "dot"}},
      {"tag", {"fork", "refs/heads/tag", "tag"}},
      {"bare", {"fork", "refs/heads/bare", "bare"}},
      {"dash", {"fork", "refs/heads/dash", "dash"}},
      {"none", {"fork", "refs/heads/none", "none"}},
  };
  for (const Case& c : cases) {
    const FetchSpec got = branch_fetch_spec(w, c.branch, "fork");
    EXPECT_EQ(got.remote, c.expected.remote) << c.branch;
    EXPECT_EQ(got.refspec, c.expected.refspec) << c.branch;
    EXPECT_EQ(got.branch, c.expected.branch) << c.branch;
  }
  const FetchSpec outside = branch_fetch_spec(repos.root() / "missing", "x", "origin");
  EXPECT_EQ(outside.refspec, "refs/heads/x");
}

TEST(FetchUpstream, NamesThatGitCouldReadAsOptionsAreRefusedBeforeGitRuns) {
  test::RemoteRepos repos;
  const fs::path w = repos.clone();
  test::GitStub stub;
  struct Case {
    const char* what;
    errors::Result<void> result;
  };
  auto as_void = [](auto r) -> errors::Result<void> {
    if (!r) return errors::fail(std::move(r.error()));
    return {};
  };
  const Case cases[] = {
      {"remote option", as_void(fetch_remote_for_branch(w, "main", "--upload-pack=touch x"))},
      {"remote dash", as_void(fetch_remote_for_branch(w, "main", "-q"))},
      {"branch dash", as_void(fetch_remote_for_branch(w, "-main", "origin"))},
      {"branch bad", as_void(fetch_remote_for_branch(w, "a..b", "origin"))},
      {"upstream option", set_branch_upstream(w, "main", "--foo")},
      {"upstream blank", set_branch_upstream(w, "main", "")},
      {"branch option", set_branch_upstream(w, "--delete", "origin/main")},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_TRUE(c.result.error().get<errors::CheckFailed>()) << c.what << ": " << errors::fmt_core_error(c.result.error());
  }
  EXPECT_EQ(stub.calls(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(w / "x"));
}

TEST(FetchUpstream, FetchErrorsNameTheRemoteWithoutItsCredentials) {
  test::RemoteRepos repos;
  test::GitStub stub;
  stub.reply("fetch", 0, 128, "fatal: unable to access 'https://bob:s3cret@host/r.git/': Could not resolve host\n");
  auto r = fetch_remote_for_branch(repos.clone(), "main", "origin");
  ASSERT_FALSE(r);
  const auto* g = r.error().get<errors::GitFailed>();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->command, "fetch origin");
  EXPECT_EQ(g->stderr_.find("s3cret"), std::string::npos) << g->stderr_;
  EXPECT_NE(g->stderr_.find("Could not resolve host"), std::string::npos);
  EXPECT_EQ(stub.calls_of("fetch"), (std::vector<std::string>{"fetch --end-of-options origin"}));
}

TEST(SetBranchUpstream, SetsTrackingOrAnswersGitsFailure) {
  test::RemoteRepos repos;
  const fs::path w = repos.clone();
  test::git(w, {"branch", "side", "main"});
  ASSERT_TRUE(set_branch_upstream(w, "side", "origin/main"));
  EXPECT_EQ(test::git(w, {"config", "branch.side.merge"}), "refs/heads/main\n");

  auto missing = set_branch_upstream(w, "side", "origin/nope");
  ASSERT_FALSE(missing);
  const auto* g = missing.error().get<errors::GitFailed>();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->command, "branch --set-upstream-to=origin/nope side");
  EXPECT_FALSE(g->stderr_.empty());
}

TEST(FetchRepo, FetchesAllRemotesOrAnswersTheGitFailure) {
  test::RemoteRepos repos;
  const fs::path other = repos.second_clone();
  test::git(other, {"checkout", "-q", "-b", "fresh"});
  push_commits(other, "fresh", 1);
  ASSERT_TRUE(fetch_repo(repos.clone()));
  EXPECT_FALSE(test::git(repos.clone(), {"rev-parse", "--verify", "origin/fresh"}).empty());

  test::TempDir plain;
  auto failed = fetch_repo(plain.path());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().get<errors::GitFailed>()) << errors::fmt_core_error(failed.error());
}

}  // namespace
}  // namespace engine::fetch_upstream
