/*
 * Builds throwaway repositories with the git command line and checks what list_branches,
 * branches_to_json and repo_head report about them. Refs are mostly written with update-ref at the
 * clone's head commit, so a test decides which remote-tracking names exist without running a
 * fetch. The listing is then compared either whole, order included, through Row, or as the set of
 * its remote-only names. Each test makes its own fixtures, so none depends on another having run.
 */
#include "core/engine/branches.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <set>

#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace engine::git_ops {
namespace {

namespace fs = std::filesystem;

// The part of a BranchInfo that a test can write down beforehand; commit, author and age depend on
// the fixture and are left out.
struct Row {
  std::string name;
  BranchScope scope;
  std::vector<std::string> twins;
  bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace. A
// failed comparison then prints entries such as feature/local_and_remote[origin/Feature,].
void PrintTo(const Row& r, std::ostream* os) {
  *os << r.name << "/" << scope_name(r.scope) << "[";
  for (const auto& t : r.twins) *os << t << ",";
  *os << "]";
}

// Keeps the listing's order, so comparing the rows checks the sorting as well.
std::vector<Row> rows_of(const std::vector<BranchInfo>& branches) {
  std::vector<Row> out;
  for (const auto& b : branches) out.push_back({b.name, b.scope, b.case_twins});
  return out;
}

TEST(ListBranches, ScopesCounterpartsAndCaseTwins) {
  test::RemoteRepos repos;
  const fs::path w = repos.clone();
  const std::string head = test::head_of(w);
  for (const char* ref : {"refs/remotes/origin/dev", "refs/remotes/origin/topic", "refs/remotes/origin/tracked",
                          "refs/remotes/upstream/tracked", "refs/remotes/origin/Feature", "refs/remotes/origin/feature"})
    test::git(w, {"update-ref", ref, head});
  test::git(w, {"remote", "add", "upstream", repos.origin().string()});
  // topic: no upstream, matched through origin/<name>.
  test::git(w, {"branch", "topic"});
  // tracked: its upstream upstream/tracked wins over origin/tracked.
  test::git(w, {"branch", "tracked"});
  test::git(w, {"config", "branch.tracked.remote", "upstream"});
  test::git(w, {"config", "branch.tracked.merge", "refs/heads/tracked"});
  test::git(w, {"branch", "--track", "feature", "origin/feature"});
  // Byte order: upper case first.
  test::git(w, {"branch", "B"});
  test::git(w, {"branch", "a"});

  auto listed = list_branches(w);
  ASSERT_TRUE(listed) << errors::fmt_core_error(listed.error());
  using S = BranchScope;
  // The local feature covers only origin/feature, its upstream, so origin/Feature stays listed as
  // remote and the two spellings name each other as twins. 'F' (0x46) sorts before 'd' (0x64),
  // which puts origin/Feature ahead of origin/dev.
  const std::vector<Row> expected = {
      {"B", S::Local, {}},
      {"a", S::Local, {}},
      {"feature", S::LocalAndRemote, {"origin/Feature"}},
      {"main", S::LocalAndRemote, {}},
      {"topic", S::LocalAndRemote, {}},
      {"tracked", S::LocalAndRemote, {}},
      {"origin/Feature", S::Remote, {"origin/feature"}},
      {"origin/dev", S::Remote, {}},
      {"origin/tracked", S::Remote, {}},
  };
  EXPECT_EQ(rows_of(*listed), expected);
  for (const auto& b : *listed) {
    EXPECT_EQ(b.commit, head.substr(0, 7)) << b.name;
    EXPECT_EQ(b.message, "init");
    EXPECT_FALSE(b.author.empty());
  }
}

// Each local branch below has both `origin/<name>` and a second remote-tracking candidate; the one
// its configured upstream resolves to is covered, and an upstream that does not resolve falls back
// to `origin/<name>`.
TEST(ListBranches, UpstreamResolutionDecidesTheCoveredRemote) {
  test::RemoteRepos repos;
  const fs::path w = repos.clone();
  const std::string url = repos.origin().string();
  const std::string head = test::head_of(w);
  auto config = [&](const std::string& key, const std::string& value) { test::git(w, {"config", key, value}); };
  config("remote.odd.url", url);
  config("remote.odd.fetch", "+refs/heads/*:remotes/odd/*");  // destination completed to refs/remotes/odd/*
  config("remote.narrow.url", url);
  // Maps main alone, so refs/heads/unmatched gets no tracking name here even though
  // refs/remotes/narrow/unmatched exists.
  config("remote.narrow.fetch", "+refs/heads/main:refs/remotes/narrow/main");
  config("remote.wide.url", url);
  // The destination folder differs from the remote's name, so elsewhere/mapped can only be found
  // by applying the refspec, not by joining remote and branch.
  config("remote.wide.fetch", "+refs/heads/*:refs/remotes/elsewhere/*");
  config("remote.multi.url", url);
  config("remote.multi.fetch", "+refs/heads/main:refs/remotes/multi/main");
  // --add keeps the first fetch value beside this one; refs/heads/second matches only this second
  // refspec.
  test::git(w, {"config", "--add", "remote.multi.fetch", "+refs/heads/*:refs/remotes/multi-all/*"});
  config("remote.pushonly.url", url);
  // A push refspec alone gives an upstream no tracking name, so pushspec falls back to
  // origin/pushspec.
  config("remote.pushonly.push", "refs/heads/*:refs/remotes/pushonly/*");
  struct Case {
    std::string branch, remote, merge;  // empty: key not set
    std::string other;                  // the second candidate's remote-tracking name
    bool upstream_wins;
  };
  // Worked case: renamed merges refs/heads/elsewhere from odd, whose refspec turns it into
  // refs/remotes/odd/elsewhere. So odd/elsewhere is covered, while origin/renamed stays in the
  // list despite its matching name.
  const std::vector<Case> cases = {
      {"deleted", "gone", "refs/heads/deleted", "gone/deleted", false},
      {"mergeonly", "", "refs/heads/mergeonly", "odd/mergeonly", false},
      {"remoteonly", "odd", "", "odd/remoteonly", false},
      {"renamed", "odd", "refs/heads/elsewhere", "odd/elsewhere", true},
      {"mapped", "wide", "refs/heads/mapped", "elsewhere/mapped", true},
      {"second", "multi", "refs/heads/second", "multi-all/second", true},
      {"unmatched", "narrow", "refs/heads/unmatched", "narrow/unmatched", false},
      {"pushspec", "pushonly", "refs/heads/pushspec", "pushonly/pushspec", false},
      {"dot", ".", "refs/heads/origin/dot-target", "origin/dot-target", true},
      {"dotmissing", ".", "refs/heads/origin/dotmissing-target", "origin/dotmissing-target", false},
  };
  // The remote "." means this repository, so the upstream is a local branch whose short name also
  // spells a remote-tracking name. It must exist for dot to resolve; dotmissing has no such branch
  // and falls back.
  test::git(w, {"branch", "origin/dot-target"});
  for (const Case& c : cases) {
    test::git(w, {"branch", c.branch});
    test::git(w, {"update-ref", "refs/remotes/origin/" + c.branch, head});
    test::git(w, {"update-ref", "refs/remotes/" + c.other, head});
    if (!c.remote.empty()) config("branch." + c.branch + ".remote", c.remote);
    if (!c.merge.empty()) config("branch." + c.branch + ".merge", c.merge);
  }

  auto listed = list_branches(w);
  ASSERT_TRUE(listed) << errors::fmt_core_error(listed.error());
  // Only remote entries are collected, so the local branch origin/dot-target is not mistaken for
  // the remote-tracking name spelled the same.
  std::set<std::string> listed_remotes;
  for (const auto& b : *listed)
    if (b.scope == BranchScope::Remote) listed_remotes.insert(b.name);
  for (const Case& c : cases) {
    // Both candidates exist as refs, so exactly one must be gone from the remote entries; checking
    // both catches a listing that hides too much or too little.
    const std::string covered = c.upstream_wins ? c.other : "origin/" + c.branch;
    const std::string shown = c.upstream_wins ? "origin/" + c.branch : c.other;
    EXPECT_FALSE(listed_remotes.contains(covered)) << c.branch;
    EXPECT_TRUE(listed_remotes.contains(shown)) << c.branch;
  }
}

TEST(ListBranches, FutureCommitHasNegativeAgeAndJsonKeepsFieldOrder) {
  test::TempDir dir;
  const fs::path repo = dir / "r";
  fs::create_directories(repo);
  test::git(repo, {"init", "-q", "-b", "main"});
  const auto future = std::chrono::system_clock::now() + std::chrono::hours(1);
  // The leading @ makes git read the number as seconds since the epoch instead of guessing a date
  // format.
  const std::string stamp =
      "@" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(future.time_since_epoch()).count()) +
      " +0000";
  test::commit_file(repo, "f.txt", "x\n", "ahead of time\n\nbody", {{"GIT_COMMITTER_DATE", stamp}});

  auto listed = list_branches(repo);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // Time passes between taking the stamp and listing, so an age such as -3598 is as good as -3600.
  EXPECT_NEAR(static_cast<double>((*listed)[0].age_seconds), -3600.0, 60.0);
  EXPECT_EQ((*listed)[0].message, "ahead of time");

  // ordered_json keeps the keys as written; the plain json type would sort them and the order
  // check below would prove nothing.
  auto json = nlohmann::ordered_json::parse(branches_to_json(*listed));
  std::vector<std::string> keys;
  for (auto& [k, v] : json[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "scope", "commit", "message", "author", "age_seconds", "case_twins"}));
  EXPECT_EQ(json[0]["scope"], "local");
  EXPECT_EQ(json[0]["case_twins"], nlohmann::ordered_json::array());
}

TEST(ListBranches, FolderThatIsNoRepository) {
  test::TempDir dir;
  auto listed = list_branches(dir.path());
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().get<errors::RepoNotFound>());
}

TEST(RepoHead, BranchDetachedUnbornAndNoRepository) {
  test::RemoteRepos repos;
  test::TempDir dir;
  const fs::path unborn = dir / "unborn";
  fs::create_directories(unborn);
  // Without a commit HEAD names a branch that does not exist yet, so it cannot resolve.
  test::git(unborn, {"init", "-q"});
  const fs::path detached = repos.second_clone("detached");
  test::git(detached, {"checkout", "-q", "--detach"});

  EXPECT_EQ(repo_head(repos.clone()), "main");
  EXPECT_EQ(repo_head(detached), "HEAD");
  EXPECT_EQ(repo_head(unborn), std::nullopt);
  EXPECT_EQ(repo_head(dir / "missing"), std::nullopt);
}

}  // namespace
}  // namespace engine::git_ops
