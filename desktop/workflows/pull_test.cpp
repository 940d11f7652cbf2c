// The pull of one workflow repository over real repositories: a bare origin, the main clone with a
// worktree inside a workflow folder, and a second clone that pushes new base commits.
#include "desktop/workflows/pull.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

#include "core/errors.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using app::PullRepoResult;
using app::PullStrategy;
using nlohmann::json;
namespace pull = app::pull;

// The fixture's README.md starts as "hello\n", so this edit adds one uncommitted line to a tracked
// file. A pushed README.md with another second line collides with it.
constexpr const char* kEdit = "hello\nmine, not committed\n";

// A workflow folder "wf" holding the worktree "api" of the clone on branch "feat" from main.
struct PullRepo {
  // Members initialise in declaration order and the later ones build on the earlier: repos needs
  // d, other needs repos, w needs folder. Keep the order when adding fields.
  test::TempDir d;
  test::RemoteRepos repos{d / "r"};
  fs::path other = repos.second_clone("other");
  fs::path folder = d / "wf";
  fs::path w = folder / "api";
  // dir is relative to folder, so the pull finds the worktree at folder/dir. Rows change dir or
  // base_branch on this entry before pulling.
  workflows::WorkflowRepoEntry entry{.name = "api", .main_repo_path = repos.clone(), .dir = "api", .branch = "feat",
                                     .base_branch = "main", .created = true};
  std::vector<json> events;
  // The sink captures this, so a PullRepo must stay where it was built; a copied or moved one
  // would still write to the old object's events.
  workflows::ProgressSink sink = [this](json j) { events.push_back(std::move(j)); };

  PullRepo() {
    fs::create_directories(folder);
    // The branch starts exactly at origin/main, so without further commits the worktree is level
    // with its base and a pull has nothing to bring in.
    test::git(repos.clone(), {"worktree", "add", "-q", "-b", "feat", w.string(), "origin/main"});
  }
  // A new commit on origin's main, pushed from the other clone.
  std::string push_base(const std::string& file = "base.txt", const std::string& content = "base\n") {
    // Brings the second clone up to date first, so that the push below is a fast-forward of
    // origin's main. The main clone learns of the commit when something fetches it.
    test::git(other, {"pull", "-q", "origin", "main"});
    const std::string sha = test::commit_file(other, file, content, "base " + file);
    test::git(other, {"push", "-q", "origin", "main"});
    return sha;
  }
  // Commits inside the worktree, which puts feat one commit ahead of the base it started from.
  std::string local_commit(const std::string& file = "local.txt", const std::string& content = "local\n") {
    return test::commit_file(w, file, content, "local " + file);
  }
  void edit() { test::write_file(w / "README.md", kEdit); }
  fs::path git_path(const std::string& name) const {
    // In a linked worktree .git is a file, and private state such as MERGE_HEAD or index.lock
    // lives under the main clone's git directory. Git is asked for the real location, in absolute
    // form because a relative answer would depend on the working directory.
    return fs::path(test::trimmed(test::git(w, {"rev-parse", "--path-format=absolute", "--git-path", name})));
  }
  std::string head() const { return test::head_of(w); }
  // Full commit hashes, one per line, and empty when there is no stash. Git shares the stash
  // between all worktrees of a repository.
  std::string stash_list() const { return test::git(w, {"stash", "list", "--format=%H"}); }
  PullRepoResult pull(PullStrategy s) { return app::pull_workflow_repo(folder, entry, sink, s).result; }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const json& e : events) out.push_back(e["type"]);
    return out;
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const json& e : events)
      if (e["type"] == "repo_log") out.push_back(e["line"]);
    return out;
  }
};

// Where the user's uncommitted edit must be after the pull.
enum class Edit { None, InWorktree, InStash, Discarded };

// One case of the table below: how to prepare the repository, what the pull must answer, and where
// the edit must end up.
struct Row {
  std::string name;
  PullStrategy strategy;
  // Prepares the repository; answers the result the pull must give (commits known only then).
  std::function<PullRepoResult(PullRepo&)> setup;
  // None also fits rows that make no edit; the check is then just that no stash is left behind.
  Edit edit = Edit::None;
  bool started = true;  // repo_started was sent (the pre-checks passed)
};

// The stash hash of a conflicting restore, or an empty string for any other result, which lets the
// caller use it before knowing the kind.
std::string stash_of(const PullRepoResult& r) {
  if (const auto* c = std::get_if<pull::StashConflict>(&r)) return c->stash_sha;
  return {};
}

// Runs each row on a fresh repository and compares the result, the first and last events, and the
// place of the user's edit. Results are compared through to_value, so a mismatch prints as JSON.
TEST(WorkflowPullRepo, SlowEveryResultKindKeepsTheUsersEdit) {
  using S = PullStrategy;
  const std::vector<Row> rows = {
      {"ff up to date with own commits and changes", S::FastForwardOnly,
       [](PullRepo& f) -> PullRepoResult {
         // The branch is ahead of its base but not behind, so there is nothing to pull and the
         // dirty file must not be touched.
         f.local_commit();
         f.edit();
         return pull::UpToDate{};
       },
       Edit::InWorktree},
      {"merge up to date with own commits", S::Merge,
       [](PullRepo& f) -> PullRepoResult {
         f.local_commit();
         return pull::UpToDate{};
       }},
      {"reset_hard up to date only when level and clean", S::ResetHard,
       [](PullRepo&) -> PullRepoResult { return pull::UpToDate{}; }},
      {"reset_hard level but dirty discards the changes with equal ids", S::ResetHard,
       [](PullRepo& f) -> PullRepoResult {
         // Contrast with the row above: the commits are level, yet the dirty file makes this an
         // update rather than up to date. No commit moves, so from and to are the same hash.
         f.edit();
         return pull::Updated{f.head(), f.head()};
       },
       Edit::Discarded},
      {"ff updated with the edit back", S::FastForwardOnly,
       [](PullRepo& f) -> PullRepoResult {
         // The starting commit is read before the push; the branch has no commits of its own, so
         // the fast-forward ends exactly on the pushed one.
         const std::string pre = f.head();
         const std::string base = f.push_base();
         f.edit();
         return pull::Updated{pre, base};
       },
       Edit::InWorktree},
      {"reset_hard drops own commits", S::ResetHard,
       [](PullRepo& f) -> PullRepoResult {
         // The starting point is the local commit itself, which the reset leaves behind for the
         // pushed base. Braced initialisers run left to right, and pre is already taken when
         // push_base runs.
         const std::string pre = f.local_commit();
         return pull::Updated{pre, f.push_base()};
       }},
      {"ff diverged restores the stash", S::FastForwardOnly,
       [](PullRepo& f) -> PullRepoResult {
         // One commit on each side since the common start gives Diverged{1, 1}. With equal counts
         // this row does not tell which number is which side.
         f.local_commit();
         f.push_base();
         f.edit();
         return pull::Diverged{1, 1};
       },
       Edit::InWorktree},
      {"merge conflict undone back to the pre-pull commit", S::Merge,
       [](PullRepo& f) -> PullRepoResult {
         // Both sides add same.txt with different content, so the merge must conflict, while the
         // uncommitted edit is in README.md and can be put back without trouble.
         f.local_commit("same.txt", "mine\n");
         f.push_base("same.txt", "theirs\n");
         f.edit();
         return pull::MergeConflicts{};
       },
       Edit::InWorktree},
      {"conflicting restore names the three commits", S::FastForwardOnly,
       [](PullRepo& f) -> PullRepoResult {
         const std::string pre = f.head();
         // The pushed commit and the uncommitted edit both add a second line to README.md. The
         // fast-forward itself succeeds, and it is putting the edit back that conflicts.
         const std::string base = f.push_base("README.md", "hello\ntheirs\n");
         f.edit();
         // The stash is created during the pull, so its hash cannot be known here; the loop
         // replaces this placeholder.
         return pull::StashConflict{pre, base, "<stash>"};
       },
       Edit::InStash},
      {"another branch checked out", S::Merge,
       [](PullRepo& f) -> PullRepoResult {
         test::git(f.w, {"checkout", "-q", "-b", "elsewhere"});
         return pull::BranchMismatch{"feat", "elsewhere"};
       },
       Edit::None, false},
      {"detached HEAD", S::FastForwardOnly,
       [](PullRepo& f) -> PullRepoResult {
         // With no branch checked out, the actual branch in the result is an empty string.
         test::git(f.w, {"checkout", "-q", "--detach"});
         f.edit();
         return pull::BranchMismatch{"feat", ""};
       },
       Edit::InWorktree, false},
      {"a merge under way", S::Merge,
       [](PullRepo& f) -> PullRepoResult {
         // Git treats the presence of MERGE_HEAD as a merge under way, so writing the file is
         // enough without starting a real merge.
         test::write_file(f.git_path("MERGE_HEAD"), f.head() + "\n");
         return pull::OperationInProgress{};
       },
       Edit::None, false},
      {"half-created worktree", S::FastForwardOnly,
       [](PullRepo& f) -> PullRepoResult {
         // Git keeps a "locked" file with this text in a worktree's private directory while it is
         // still creating it.
         test::write_file(f.git_path("locked"), "initializing\n");
         return pull::WorktreeIncomplete{};
       },
       Edit::None, false},
      {"missing worktree", S::FastForwardOnly,
       [](PullRepo& f) -> PullRepoResult {
         f.entry.dir = "gone";
         return pull::WorktreeMissing{};
       },
       Edit::None, false},
      {"blank base", S::Merge,
       [](PullRepo& f) -> PullRepoResult {
         // Spaces and tabs alone must count as no base, not as a branch name.
         f.entry.base_branch = " \t";
         return pull::NoBase{};
       },
       Edit::None, false},
      {"a worktree folder that is a link is never pulled", S::FastForwardOnly,
       [](PullRepo& f) -> PullRepoResult {
         // The link leads to the healthy worktree, so the pull would find a valid repository
         // behind it; the refusal has to come from the link itself.
         fs::create_directory_symlink(f.w, f.folder / "link");
         f.entry.dir = "link";
         return pull::Failed{errors::fmt_core_error(errors::WorkflowManifestInvalid{
             .path = f.folder / "workflow.json", .cause = "el worktree link es un enlace; no se toca nada a traves de el"})};
       },
       Edit::None, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PullRepo f;
    // The setup runs before pre is read because it may commit or switch branches; pre is the
    // commit the pull really starts from.
    PullRepoResult want = row.setup(f);
    const std::string pre = f.head();
    const PullRepoResult got = f.pull(row.strategy);
    // Copies the hash from the actual result, so the comparison below covers the kind and the
    // other two commits. The InStash case checks the hash against the real stash. If the pull gave
    // another kind, the hash becomes empty and the kinds still differ.
    if (std::holds_alternative<pull::StashConflict>(want)) std::get<pull::StashConflict>(want).stash_sha = stash_of(got);
    EXPECT_EQ(app::to_value(got), app::to_value(want));
    // repo_completed is last and carries the result; repo_started only after the pre-checks.
    ASSERT_FALSE(f.events.empty());
    EXPECT_EQ(f.events.back(), (json{{"type", "repo_completed"}, {"repo", "api"}, {"result", app::to_value(got)}}));
    EXPECT_EQ(f.types().front() == "repo_started", row.started);
    // A refused or undone pull must leave the branch on the commit it started from.
    if (std::holds_alternative<pull::MergeConflicts>(got) || std::holds_alternative<pull::Diverged>(got)) {
      EXPECT_EQ(f.head(), pre);
    }
    switch (row.edit) {
      case Edit::InWorktree:
        EXPECT_EQ(test::read_file(f.w / "README.md"), kEdit);
        // An empty list shows that a stash made for the pull was dropped after the edit came back.
        EXPECT_EQ(f.stash_list(), "");
        break;
      case Edit::InStash:
        // Reads the file out of the stash commit, so the edit is proven recoverable. The next
        // check requires this to be the sole stash.
        EXPECT_EQ(test::git(f.w, {"show", stash_of(got) + ":README.md"}), kEdit);
        EXPECT_EQ(test::trimmed(f.stash_list()), stash_of(got));
        break;
      // The committed content is back, and the fall-through also requires that the discarded edit
      // was not kept in a stash.
      case Edit::Discarded: EXPECT_EQ(test::read_file(f.w / "README.md"), "hello\n"); [[fallthrough]];
      case Edit::None: EXPECT_EQ(f.stash_list(), ""); break;
    }
  }
}

// Both spellings must lead to the same pushed commit. The branch has no commits of its own, so
// even the merge strategy lands on the pushed hash instead of a new merge commit.
TEST(WorkflowPullRepo, BaseWithAndWithoutTheRemotePrefixPullsTheSameBranch) {
  for (const std::string base : {"main", "origin/main"}) {
    SCOPED_TRACE(base);
    PullRepo f;
    f.entry.base_branch = base;
    const std::string pre = f.head();
    const std::string pushed = f.push_base();
    EXPECT_EQ(app::to_value(f.pull(PullStrategy::Merge)), app::to_value(pull::Updated{pre, pushed}));
    EXPECT_EQ(f.head(), pushed);
  }
}

// A held index.lock: the runner's retries end in index_locked with the lock's path, and the user's
// edit stays where it was (the worktree, or the stash the pull made, named in a repo_log line).
TEST(WorkflowPullRepo, HeldIndexLockEndsAsIndexLockedWithThePath) {
  {
    PullRepo f;
    f.push_base();
    f.edit();
    const fs::path lock = f.git_path("index.lock");
    // Git creates index.lock exclusively, so an existing file holds the lock even when it is
    // empty.
    test::write_file(lock, "");
    EXPECT_EQ(app::to_value(f.pull(PullStrategy::FastForwardOnly)),
              app::to_value(pull::IndexLocked{lock.string()}));
    EXPECT_EQ(test::read_file(f.w / "README.md"), kEdit);
    // No stash exists and the edit is still in the worktree, so the lock stopped the pull before
    // it moved anything.
    EXPECT_EQ(f.stash_list(), "");
  }
  {
    PullRepo f;
    f.push_base();
    f.edit();
    test::GitStub git;
    // The path in this message belongs to no real file, so the path in the result must have been
    // read from git's error text. The stash commands still reach real git, which is why a real
    // stash can be checked below.
    git.reply("merge", 0, 128,
              "fatal: Unable to create '/x/index.lock': File exists.\n\nAnother git process seems to be running in "
              "this repository\n");
    EXPECT_EQ(app::to_value(f.pull(PullStrategy::Merge)), app::to_value(pull::IndexLocked{"/x/index.lock"}));
    EXPECT_EQ(git.calls_of("merge").size(), 4u);  // the first try and three retries
    const std::string stash = test::trimmed(f.stash_list());
    // Asserted rather than expected, because an empty hash would make the log line and the show
    // command below meaningless.
    ASSERT_FALSE(stash.empty());
    const auto lines = f.log_lines();
    EXPECT_NE(std::ranges::find(lines, "los cambios sin commitear quedan en el stash " + stash), lines.end());
    EXPECT_EQ(test::git(f.w, {"show", stash + ":README.md"}), kEdit);
  }
}

// A base that git could read as an option fails before any git process starts.
TEST(WorkflowPullRepo, ARefusedBaseNameStartsNoGit) {
  PullRepo f;
  // A leading dash is what would let git take the name for an option.
  f.entry.base_branch = "--upload-pack=touch";
  test::GitStub git;
  const PullRepoResult got = f.pull(PullStrategy::FastForwardOnly);
  const auto* failed = std::get_if<pull::Failed>(&got);
  ASSERT_NE(failed, nullptr) << app::to_value(got);
  EXPECT_NE(failed->error.find("--upload-pack=touch"), std::string::npos) << failed->error;
  // The stub is created after the fixture, so the fixture's own git calls are not in this list.
  EXPECT_EQ(git.calls(), std::vector<std::string>{});
  // The refusal belongs to the pre-checks, so there is no repo_started, but repo_completed is
  // still sent.
  EXPECT_EQ(f.types(), std::vector<std::string>{"repo_completed"});
}

// A failed fast-forward of a branch without commits of its own is no divergence: the failure's own
// text, after the same restore.
TEST(WorkflowPullRepo, FailedFastForwardWithoutOwnCommitsIsAFailure) {
  // Origin is one commit ahead and the branch has none of its own, so a fast-forward would be
  // possible and the scripted failure cannot be explained by diverged histories.
  PullRepo f;
  f.push_base();
  f.edit();
  test::GitStub git;
  git.reply("merge", 1, 1, "fatal: the disk said no\n");
  const PullRepoResult got = f.pull(PullStrategy::FastForwardOnly);
  const auto* failed = std::get_if<pull::Failed>(&got);
  ASSERT_NE(failed, nullptr) << app::to_value(got);
  EXPECT_NE(failed->error.find("the disk said no"), std::string::npos) << failed->error;
  EXPECT_EQ(test::read_file(f.w / "README.md"), kEdit);
  EXPECT_EQ(f.stash_list(), "");
}

// Every pull record comes out with its keys in the listed order: the event's "type" first, the
// result's "kind" first.
TEST(PullRecords, KeysComeInTheListedOrder) {
  namespace ev = app::pull_event;
  // The dumped text is compared because it exposes the key order as well as the values.
  EXPECT_EQ(app::to_value(app::WorkflowPullEvent{ev::Started{"wf", 2, PullStrategy::Merge}}).dump(),
            R"({"type":"started","slug":"wf","repo_count":2,"strategy":"merge"})");
  EXPECT_EQ(app::to_value(app::WorkflowPullEvent{ev::RepoCompleted{"api", pull::Updated{"b1", "a2"}}}).dump(),
            R"({"type":"repo_completed","repo":"api","result":{"kind":"updated","from_sha":"b1","to_sha":"a2"}})");
  EXPECT_EQ(app::to_value(app::WorkflowPullEvent{ev::Completed{1, 0, 2}}).dump(),
            R"({"type":"completed","updated":1,"up_to_date":0,"attention":2})");
  // Checks the nested case: the strategy is spelled reset_hard, and the stash conflict keeps its
  // pre, post and stash order inside the repository's record.
  const app::PullOutcome outcome{PullStrategy::ResetHard,
                                 {{"api", "api", "/w/wf/api", "/r/api", pull::StashConflict{"p1", "p2", "s3"}}}};
  EXPECT_EQ(app::to_value(outcome).dump(),
            R"({"strategy":"reset_hard","repos":[{"repo":"api","dir":"api","worktree_path":"/w/wf/api",)"
            R"("main_repo_path":"/r/api","result":{"kind":"stash_conflict","pre_pull_sha":"p1","post_pull_sha":"p2",)"
            R"("stash_sha":"s3"}}]})");
}

}  // namespace
