/*
 * Checks worktree inspection against real repositories that the tests build with git in temporary
 * folders, plus fake worktrees whose git directory is an empty folder. The light and full helpers
 * run the two inspections with fixed repository names, so the tests compare whole records or
 * single fields. Staleness is tested by moving file times with age instead of waiting. The later
 * tests call resolve_git_dir and the half-initialised checks directly, then follow their results
 * into the records.
 */
#include "core/listing/inspect.h"

#include <ctime>

#include <gtest/gtest.h>

#include "core/git/libgit2.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using listing::DirtyStats;
using namespace std::chrono_literals;

namespace {

// A failed inspection is reported without stopping the test, and an empty record comes back, so
// the checks that follow still run and fail on their own values.
listing::WorktreeInfo light(const fs::path& wt, bool is_main = false) {
  auto r = listing::inspect_worktree_light("app", "/repos/app", wt, is_main);
  EXPECT_TRUE(r) << (r ? "" : errors::fmt_core_error(r.error()));
  return r ? *r : listing::WorktreeInfo{};
}

// Uses the default StatusOptions; failures are handled as in light.
listing::WorktreeInfo full(const fs::path& wt, bool is_main = false) {
  auto r = listing::inspect_worktree("app", "/repos/app", wt, is_main);
  EXPECT_TRUE(r) << (r ? "" : errors::fmt_core_error(r.error()));
  return r ? *r : listing::WorktreeInfo{};
}

// Moves the modification time into the past, which is the time the stale test reads. Writing the
// file again afterwards would undo it.
void age(const fs::path& p, std::chrono::seconds by) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - by);
}

// Git's raw date form, "@<seconds> <zone>", with the offset added to the present: -2h gives a
// commit two hours old.
std::string unix_date(std::chrono::seconds offset) {
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset);
  return "@" + std::to_string(static_cast<long long>(t)) + " +0000";
}

// A worktree folder whose .git file names a git directory that libgit2 cannot open.
struct FakeWorktree {
  fs::path worktree, git_dir;
  // The git directory is created but left empty. It therefore passes the folder check in
  // is_half_initialized, while opening the repository fails.
  explicit FakeWorktree(const fs::path& root) : worktree(root / "wt"), git_dir(root / "gitdir") {
    fs::create_directories(worktree);
    fs::create_directories(git_dir);
    test::write_file(worktree / ".git", "gitdir: " + git_dir.string() + "\n");
  }
};

}  // namespace

// Ahead and behind are both 1 because each side gains one commit after the clones share a common
// history.
TEST(InspectWorktree, MainCloneWithUpstreamAheadBehindDirtyAndLastCommit) {
  test::TempDir dir;
  test::RemoteRepos repo(dir.path());
  // One commit on the remote side, fetched; one local commit; one file of each dirty kind.
  fs::path other = dir / "other";
  test::git(dir.path(), {"clone", "-q", repo.origin().string(), other.string()});
  test::commit_file(other, "remote.txt", "r\n", "remote work");
  test::git(other, {"push", "-q", "origin", "main"});
  // The push from the other clone does not move this clone's origin/main; without the fetch,
  // behind would be 0.
  test::git(repo.clone(), {"fetch", "-q"});
  // The body after the blank line must not reach the record, which keeps the summary "local work".
  test::commit_file(repo.clone(), "tracked.txt", "t\n", "local work\n\nwith a body");
  // Taken after the last commit, so its first 7 digits are what the record must show.
  const std::string head = test::head_of(repo.clone());
  test::write_file(repo.clone() / "README.md", "edited\n");
  test::write_file(repo.clone() / "staged.txt", "s\n");
  test::git(repo.clone(), {"add", "staged.txt"});
  test::write_file(repo.clone() / "untracked.txt", "u\n");

  auto info = full(repo.clone(), true);
  EXPECT_EQ(info.repo_name, "app");
  EXPECT_EQ(info.repo_path, "/repos/app");
  EXPECT_EQ(info.path, repo.clone());
  EXPECT_TRUE(info.is_main);
  EXPECT_EQ(info.alias, "clone");
  EXPECT_EQ(info.branch, "main");
  EXPECT_EQ(info.upstream_full, "origin/main");
  EXPECT_EQ(info.upstream_short, "origin");
  EXPECT_FALSE(info.upstream_inferred);
  EXPECT_EQ(info.ahead, 1u);
  EXPECT_EQ(info.behind, 1u);
  // One count each for the edited README.md, the added staged.txt and the untracked file.
  EXPECT_EQ(info.dirty, (DirtyStats{1, 1, 1}));
  ASSERT_TRUE(info.last_commit);
  EXPECT_EQ(info.last_commit->hash, head.substr(0, 7));
  EXPECT_EQ(info.last_commit->message, "local work");
  EXPECT_EQ(info.last_commit->author, "Korvane Test");
  EXPECT_GE(info.last_commit->age_seconds, 0);
  // The upper bound leaves ten minutes for slow runs while still catching an age computed from the
  // wrong base.
  EXPECT_LT(info.last_commit->age_seconds, 600);
  EXPECT_FALSE(info.half_initialized);

  // The light inspection is the same record without the counts (a second may pass in between).
  auto expected_light = info;
  // Zeroed by hand because the light inspection never fills these fields.
  expected_light.ahead = expected_light.behind = 0;
  expected_light.dirty = {};
  auto got = light(repo.clone(), true);
  ASSERT_TRUE(got.last_commit);
  EXPECT_GE(got.last_commit->age_seconds, info.last_commit->age_seconds);
  EXPECT_LT(got.last_commit->age_seconds, info.last_commit->age_seconds + 60);
  // The age was checked with tolerance above; it is made equal here so that the comparison of the
  // whole records cannot fail on a passing second.
  got.last_commit->age_seconds = info.last_commit->age_seconds;
  EXPECT_EQ(got, expected_light);
}

// Linked worktrees share the clone's references and configuration, so remotes added in the clone
// serve all four branches.
TEST(InspectWorktree, UpstreamsOfLinkedWorktrees) {
  test::TempDir dir;
  test::RemoteRepos repo(dir.path());
  // feature: no configured upstream, but origin/feature exists and the branch is one ahead.
  const fs::path feature = dir / "wt-feature";
  test::git(repo.clone(), {"worktree", "add", "-q", "-b", "feature", feature.string()});
  test::commit_file(feature, "f.txt", "f\n", "feature work");
  // Without -u the push creates origin/feature but configures no upstream, so the name has to be
  // inferred. The commit made after it is the one ahead.
  test::git(feature, {"push", "-q", "origin", "feature"});
  test::commit_file(feature, "g.txt", "g\n", "more feature work");
  // forked: upstream on a remote named fork.
  const fs::path fork = dir / "fork.git";
  test::git(dir.path(), {"init", "-q", "--bare", fork.string()});
  test::git(repo.clone(), {"remote", "add", "fork", fork.string()});
  const fs::path forked = dir / "wt-forked";
  test::git(repo.clone(), {"worktree", "add", "-q", "-b", "forked", forked.string()});
  // -u stores the upstream in the configuration, so fork/forked is found without guessing, and the
  // tips are equal: 0 ahead, 0 behind.
  test::git(forked, {"push", "-q", "-u", "fork", "forked"});
  // mirrored: a remote whose fetch refspec maps its branches under another name, so the upstream is
  // mirror-tracking/mirrored, one commit behind.
  test::git(repo.clone(), {"remote", "add", "mirror", repo.origin().string()});
  // Set before the push, so that the push updates mirror-tracking/mirrored rather than a reference
  // under mirror/.
  test::git(repo.clone(), {"config", "remote.mirror.fetch", "+refs/heads/*:refs/remotes/mirror-tracking/*"});
  const fs::path mirrored = dir / "wt-mirrored";
  test::git(repo.clone(), {"worktree", "add", "-q", "-b", "mirrored", mirrored.string()});
  test::commit_file(mirrored, "m.txt", "m\n", "mirrored work");
  test::git(mirrored, {"push", "-q", "-u", "mirror", "mirrored"});
  // Drops the pushed commit from the branch but not from the tracking reference, hence 0 ahead and
  // 1 behind. --hard resets the files too, which keeps the dirty counts at zero.
  test::git(mirrored, {"reset", "-q", "--hard", "HEAD~1"});
  // local: neither upstream nor origin/<branch>.
  const fs::path local = dir / "wt-local";
  test::git(repo.clone(), {"worktree", "add", "-q", "-b", "local", local.string()});

  struct Case {
    fs::path wt;
    std::string branch;
    // remote holds the expected upstream_short, the part before the slash; for mirrored that is
    // mirror-tracking although the remote is called mirror.
    std::optional<std::string> full, remote;
    bool inferred;
    // behind defaults to 0, so only the mirrored row names it.
    std::uint64_t ahead, behind = 0;
  };
  const std::vector<Case> cases = {
      {feature, "feature", "origin/feature", "origin", true, 1},
      {forked, "forked", "fork/forked", "fork", false, 0},
      {mirrored, "mirrored", "mirror-tracking/mirrored", "mirror-tracking", false, 0, 1},
      {local, "local", std::nullopt, std::nullopt, false, 0},
  };
  for (const auto& c : cases) {
    auto info = full(c.wt);
    EXPECT_EQ(info.branch, c.branch);
    EXPECT_EQ(info.upstream_full, c.full) << c.branch;
    EXPECT_EQ(info.upstream_short, c.remote) << c.branch;
    EXPECT_EQ(info.upstream_inferred, c.inferred) << c.branch;
    EXPECT_EQ(info.ahead, c.ahead) << c.branch;
    EXPECT_EQ(info.behind, c.behind) << c.branch;
    EXPECT_EQ(info.dirty, DirtyStats{}) << c.branch;
    EXPECT_FALSE(info.is_main);
  }
}

// Neither head has an upstream, but a detached head still has a last commit, while an unborn one
// has none.
TEST(InspectWorktree, UnbornAndDetachedHeads) {
  test::TempDir dir;
  const fs::path fresh = dir / "fresh";
  test::git(dir.path(), {"init", "-q", fresh.string()});
  test::write_file(fresh / "new.txt", "n\n");
  auto unborn = full(fresh, true);
  EXPECT_EQ(unborn.branch, "(unborn)");
  EXPECT_FALSE(unborn.upstream_full);
  EXPECT_FALSE(unborn.upstream_short);
  EXPECT_FALSE(unborn.last_commit);
  EXPECT_EQ(unborn.ahead, 0u);
  EXPECT_EQ(unborn.behind, 0u);
  // The status works without any commit: new.txt is counted as untracked.
  EXPECT_EQ(unborn.dirty, (DirtyStats{0, 0, 1}));
  // The fresh repository has no index yet; its unborn head is what keeps it from counting as
  // half-made.
  EXPECT_FALSE(unborn.half_initialized);

  test::RemoteRepos repo(dir.path(), "initial commit");
  const fs::path detached = dir / "wt-detached";
  // With --detach the head is no branch, so the upstream search is skipped and the counts stay at
  // 0.
  test::git(repo.clone(), {"worktree", "add", "-q", "--detach", detached.string()});
  auto info = full(detached);
  EXPECT_EQ(info.branch, "(detached)");
  ASSERT_TRUE(info.last_commit);
  EXPECT_EQ(info.last_commit->message, "initial commit");
  EXPECT_FALSE(info.upstream_full);
  EXPECT_EQ(info.ahead, 0u);
  EXPECT_EQ(info.behind, 0u);
}

TEST(InspectWorktree, CommitAgeIgnoresTimeZoneAndNeverGoesNegative) {
  test::TempDir dir;
  const fs::path repo = dir / "r";
  test::git(dir.path(), {"init", "-q", repo.string()});
  // The committer date is set because the age is computed from it; one hour ahead would be -3600
  // seconds, and 0 is expected.
  test::commit_file(repo, "a", "a", "future", {{"GIT_COMMITTER_DATE", unix_date(1h)}});
  EXPECT_EQ(light(repo).last_commit->age_seconds, 0);
  std::string two_hours_ago = unix_date(-2h);
  // Replaces the last five characters, "+0000", with another zone. The seconds after "@" are UTC
  // either way, so the age must stay near 7200 and not shift by nine and a half hours.
  two_hours_ago.replace(two_hours_ago.size() - 5, 5, "+0930");
  test::commit_file(repo, "b", "b", "past", {{"GIT_COMMITTER_DATE", two_hours_ago}});
  auto age_seconds = light(repo).last_commit->age_seconds;
  EXPECT_GE(age_seconds, 7200);
  // Allows 300 seconds for the run itself, far less than a zone error would add.
  EXPECT_LT(age_seconds, 7200 + 300);
}

// Covers both forms of .git, then the files without a usable line, then a worktree that is not
// there.
TEST(ResolveGitDir, FolderFileAndFailures) {
  test::TempDir dir;
  const fs::path wt = dir / "wt";
  fs::create_directories(wt / ".git");
  EXPECT_EQ(*listing::resolve_git_dir(wt), wt / ".git");

  // The folder must go before a file can be written under the same name.
  fs::remove_all(wt / ".git");
  struct Case {
    std::string content;
    fs::path expected;
  };
  // The rows check that outer spaces are trimmed and inner ones kept, that the first gitdir line
  // wins after other text, and that a relative path without a final newline is joined to the
  // worktree without being normalised.
  const std::vector<Case> cases = {
      {"  gitdir:   /abs/git dir  \n", "/abs/git dir"},
      {"junk\r\ngitdir: /first\ngitdir: /second\n", "/first"},
      {"gitdir: ../main/.git/worktrees/wt", wt / "../main/.git/worktrees/wt"},
  };
  for (const auto& c : cases) {
    test::write_file(wt / ".git", c.content);
    auto r = listing::resolve_git_dir(wt);
    ASSERT_TRUE(r) << c.content;
    EXPECT_EQ(*r, c.expected) << c.content;
  }

  // An empty file, a key in capitals and a space before the colon all miss the exact "gitdir:"
  // prefix and give the same parse error.
  for (std::string content : {"", "GITDIR: /x\n", "gitdir : /x\n"}) {
    test::write_file(wt / ".git", content);
    auto r = listing::resolve_git_dir(wt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), errors::CoreError(errors::Io{.context = "parse gitdir from " + (wt / ".git").string(),
                                                       .cause = "missing 'gitdir:' line"}));
  }

  auto missing = listing::resolve_git_dir(dir / "nowhere");
  ASSERT_FALSE(missing);
  // Here the failure comes from stat, before any content is read, so the context names that step.
  EXPECT_EQ(missing.error().get<errors::Io>()->context, "stat " + (dir / "nowhere" / ".git").string());
}

TEST(HalfInitialized, UnopenableWorktreeIsIncompleteOnlyWhenStale) {
  test::TempDir dir;
  FakeWorktree fake(dir.path());
  // With an index present, the "initializing" text in `locked` is what makes this worktree
  // half-made; no repository is opened for that answer.
  test::write_file(fake.git_dir / "index", "");
  test::write_file(fake.git_dir / "locked", "initializing\n");
  test::write_file(fake.git_dir / "index.lock", "");
  age(fake.git_dir / "locked", 600s);
  // The newer file is 400 seconds old, past the limit of 300, so the worktree is stale; 600 is not
  // the age that counts.
  age(fake.git_dir / "index.lock", 400s);
  EXPECT_TRUE(listing::is_half_initialized(fake.worktree));
  EXPECT_TRUE(*listing::is_stale_half_initialized(fake.worktree));

  auto l = light(fake.worktree);
  EXPECT_EQ(l.branch, "(incomplete)");
  EXPECT_TRUE(l.half_initialized);
  EXPECT_FALSE(l.upstream_full);
  EXPECT_FALSE(l.upstream_inferred);
  EXPECT_FALSE(l.last_commit);
  // Both inspections return before any counting when the repository does not open, so the records
  // match in full.
  EXPECT_EQ(full(fake.worktree), l);

  // Touched 10 seconds ago: not stale, and the open failure is the answer.
  age(fake.git_dir / "locked", 10s);
  EXPECT_FALSE(*listing::is_stale_half_initialized(fake.worktree));
  for (bool light_only : {true, false}) {
    auto r = light_only ? listing::inspect_worktree_light("app", "/r", fake.worktree, false)
                        : listing::inspect_worktree("app", "/r", fake.worktree, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().get<errors::Io>()->context, "abriendo worktree " + fake.worktree.string());
  }

  // A timestamp in the future is not stale either.
  fs::last_write_time(fake.git_dir / "locked", fs::file_time_type::clock::now() + 3600s);
  // The old `index.lock` alone would be stale; the newer time, one hour ahead, has to win.
  age(fake.git_dir / "index.lock", 3600s);
  EXPECT_FALSE(*listing::is_stale_half_initialized(fake.worktree));
}

// Walks through the branches of is_half_initialized by adding or removing the index, the marker
// and the head.
TEST(HalfInitialized, IndexAndHeadRules) {
  test::TempDir dir;
  {
    // No index, nothing libgit2 can open, neither lock file: half-initialised and stale at once.
    FakeWorktree fake(dir / "bare-gitdir");
    EXPECT_TRUE(listing::is_half_initialized(fake.worktree));
    EXPECT_TRUE(*listing::is_stale_half_initialized(fake.worktree));
    // An index without the "initializing" marker is a normal git directory.
    test::write_file(fake.git_dir / "index", "");
    EXPECT_FALSE(listing::is_half_initialized(fake.worktree));
    // A `locked` file alone is not enough: its text has to be "initializing".
    test::write_file(fake.git_dir / "locked", "locked by a user\n");
    EXPECT_FALSE(listing::is_half_initialized(fake.worktree));
  }
  // No index and an unborn HEAD: a fresh repository, not half-initialised.
  const fs::path fresh = dir / "fresh";
  test::git(dir.path(), {"init", "-q", fresh.string()});
  EXPECT_FALSE(listing::is_half_initialized(fresh));
  // No index but a resolvable HEAD: half-initialised.
  test::RemoteRepos repo(dir.path());
  // First shows that the intact clone is normal, so the missing index is the sole cause of the
  // change below.
  EXPECT_FALSE(listing::is_half_initialized(repo.clone()));
  fs::remove(repo.clone() / ".git" / "index");
  EXPECT_TRUE(listing::is_half_initialized(repo.clone()));
  // A .git that cannot be resolved is never half-initialised; the stale test reports nothing.
  EXPECT_FALSE(listing::is_half_initialized(dir / "nowhere"));
  // The result holds false instead of an error, because the half-initialised test answers first.
  EXPECT_FALSE(*listing::is_stale_half_initialized(dir / "nowhere"));
}

// Unlike the fake worktrees, this one can be opened, so the half-made mark and a real branch name
// appear together.
TEST(HalfInitialized, InterruptedWorktreeAdd) {
  test::TempDir dir;
  test::RemoteRepos repo(dir.path());
  const fs::path wt = dir / "wt-half";
  test::git(repo.clone(), {"worktree", "add", "-q", "--no-checkout", "-b", "half", wt.string()});
  const fs::path git_dir = *listing::resolve_git_dir(wt);
  // Puts back the marker git keeps while it adds a worktree, as if the command had stopped midway.
  test::write_file(git_dir / "locked", "initializing\n");
  EXPECT_TRUE(listing::is_half_initialized(wt));
  EXPECT_FALSE(*listing::is_stale_half_initialized(wt));
  // The record carries the stale result, so a worktree still being made is not marked.
  EXPECT_FALSE(light(wt).half_initialized);

  // One second past the limit; no other change is needed to turn the mark on.
  age(git_dir / "locked", 301s);
  auto info = full(wt);
  EXPECT_TRUE(info.half_initialized);
  EXPECT_EQ(info.branch, "half");  // libgit2 still opens it
  EXPECT_EQ(info.alias, "wt-half");
}
