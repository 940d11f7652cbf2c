/*
 * Exercises how a repository's worktree is put into a workflow folder, and which progress lines
 * that leaves behind. Each test builds a Place, brings the clone or the folder into some state
 * with git commands and file writes, and calls ensure_repo_worktree, release_and_move or
 * add_repo_worktree with a run made from that Place. It then looks at the result, the disk and, in
 * several tests, the collected lines. Where a release matters, a FakeTralvex answers by a fixed
 * rule. Lines are compared literally, so rewording a message in the placement code means changing
 * it here too.
 */
#include "core/workflows/placement.h"

#include <gtest/gtest.h>

#include "tests/support/fake_tralvex.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/support/workflow_events.h"

namespace workflows {
namespace {

namespace fs = std::filesystem;
using Rule = test::FakeTralvex::Rule;

// A substring match, so a test can name the fixed part of a line whose rest varies, such as "api
// esta roto (" before the cause.
bool has(const std::vector<std::string>& lines, std::string_view part) {
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// A clone with its origin, and a workflow folder two levels below the work root.
struct Place {
  // Member order matters: root is read from repos, folder is built from root and sink is taken
  // from log, and C++ initialises members in the order they are declared.
  test::RemoteRepos repos;
  fs::path root = repos.root();
  fs::path folder = root / "workflows" / "wf";
  std::optional<tralvex_release::TralvexConfig> tralvex;
  bool unresponsive = false;
  test::EventLog log;
  ProgressSink sink = log.sink();

  Place() { fs::create_directories(folder); }
  // The defaults describe a worktree "api" on branch "feat", based on "main". Tests that need
  // another case change the origin or single fields of the copy they get.
  WorkflowRepoEntry entry(WorkflowRepoOrigin origin = WorkflowRepoOrigin::Created) const {
    return {.name = "clone", .main_repo_path = repos.clone(), .dir = "api", .branch = "feat", .base_branch = "main",
            .created = true, .origin = origin};
  }
  // Each call makes a new run, yet a time-out noted in one run is seen by the next, because the
  // flag lives in the Place. The 4 is the step index the events must carry.
  PlacementRun run() { return {folder, root, tralvex, unresponsive, 4, sink}; }
  errors::Result<void> ensure(const WorkflowRepoEntry& e) { return ensure_repo_worktree(e, run()); }
  std::string branch_at(const fs::path& p) const { return test::trimmed(test::git(p, {"branch", "--show-current"})); }
  std::string worktrees() const { return test::git(repos.clone(), {"worktree", "list", "--porcelain"}); }
};

TEST(WorkflowPlacement, MissingCreatedWorktreeIsMadeAndThenKeptWhenHealthy) {
  Place p;
  ASSERT_TRUE(p.ensure(p.entry()).has_value());
  EXPECT_EQ(p.branch_at(p.folder / "api"), "feat");
  // The index handed over in run() has to reach each event, or the lines would show up under
  // another step.
  for (const auto& e : p.log.events()) EXPECT_EQ(e.at("idx"), 4);
  EXPECT_FALSE(has(p.log.lines(), "ya existe; se reusa"));

  p.log.clear();
  // The stub comes after the first ensure, so its calls cover just the second one, which has to
  // leave the repository as it is. No branch_at call may follow it here, since its "branch
  // --show-current" would match "branch " below.
  test::GitStub stub;
  ASSERT_TRUE(p.ensure(p.entry()).has_value());
  EXPECT_EQ(p.log.lines(), std::vector<std::string>{"api ya existe y esta sano; se conserva"});
  for (const std::string& call : stub.calls())
    for (std::string_view changing : {"worktree add", "worktree prune", "worktree move", "branch ", "pack-refs", "fetch"})
      EXPECT_EQ(call.find(changing), std::string::npos) << call;
}

TEST(WorkflowPlacement, AMissingWorktreeReusesItsBranch) {
  Place p;
  // The branch exists but has no worktree, so placement has to check it out instead of creating
  // it.
  test::git(p.repos.clone(), {"branch", "feat"});
  ASSERT_TRUE(p.ensure(p.entry()).has_value());
  EXPECT_TRUE(has(p.log.lines(), "la rama feat ya existe; se reusa (created se preserva)"));
  EXPECT_EQ(p.branch_at(p.folder / "api"), "feat");
}

TEST(WorkflowPlacement, AWorktreeOnAnotherBranchIsRefusedAndKept) {
  Place p;
  ASSERT_TRUE(p.ensure(p.entry()).has_value());
  // The folder stays a working worktree and only its branch is wrong. The uncommitted file shows
  // whether the refusal left the folder alone or rebuilt it.
  test::git(p.folder / "api", {"checkout", "-q", "-b", "elsewhere"});
  test::write_file(p.folder / "api" / "work.txt", "mine");
  auto r = p.ensure(p.entry());
  ASSERT_FALSE(r.has_value());
  const auto* io = r.error().get<errors::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->context, "verificando el worktree api");
  EXPECT_NE(io->cause.find("esta en 'elsewhere' en vez de 'feat'"), std::string::npos);
  EXPECT_EQ(test::read_file(p.folder / "api" / "work.txt"), "mine");
}

TEST(WorkflowPlacement, ABrokenCreatedWorktreeIsRebuiltWithoutFollowingItsLinks) {
  Place p;
  ASSERT_TRUE(p.ensure(p.entry()).has_value());
  const fs::path outside = p.root / "outside";
  test::write_file(outside / "keep.txt", "keep");
  // If the cleanup followed this link, it would delete keep.txt outside the workflow folder.
  fs::create_directory_symlink(outside, p.folder / "api" / "linked");
  // In a linked worktree .git is a small file that points to the repository. Without it the folder
  // is broken, while the clone still has the branch, which is why the rebuild reports feat as
  // reused.
  fs::remove(p.folder / "api" / ".git");
  p.log.clear();
  ASSERT_TRUE(p.ensure(p.entry()).has_value());
  const auto lines = p.log.lines();
  EXPECT_TRUE(has(lines, "api esta roto ("));
  EXPECT_TRUE(has(lines, "; se elimina y recrea"));
  EXPECT_TRUE(has(lines, "cleaning up worktree leftovers"));
  EXPECT_TRUE(has(lines, "la rama feat ya existe; se reusa"));
  EXPECT_EQ(test::read_file(outside / "keep.txt"), "keep");
  EXPECT_EQ(p.branch_at(p.folder / "api"), "feat");
}

TEST(WorkflowPlacement, AMissingMovedWorktreeIsMovedBackWithItsRelease) {
  Place p;
  test::FakeTralvex fake(Rule::Release);
  p.tralvex = fake.config();
  const fs::path away = p.root / "away";
  // The branch is checked out outside the workflow folder and "api" is missing, so the only way to
  // restore a Moved entry is to bring this worktree back.
  test::git(p.repos.clone(), {"worktree", "add", "-q", "-b", "feat", away.string()});
  fake.list_targets({away.string()});
  ASSERT_TRUE(p.ensure(p.entry(WorkflowRepoOrigin::Moved)).has_value());
  // The whole list is compared, which fixes the order: the release is asked for and answered
  // before git moves the directory.
  EXPECT_EQ(p.log.lines(), (std::vector<std::string>{
                               "solicitud de liberacion enviada a Tralvex", "Tralvex libero el target",
                               "git worktree move " + away.string() + " " + (p.folder / "api").string()}));
  EXPECT_FALSE(fs::exists(away));
  EXPECT_EQ(p.branch_at(p.folder / "api"), "feat");
}

TEST(WorkflowPlacement, RefusalsTouchNothing) {
  Place p;
  struct Case {
    std::string name;
    std::function<void(Place&, WorkflowRepoEntry&)> arrange;
    std::string context;  // of the io error; empty: another error
  };
  // The same Place serves all cases; each one changes the entry, the folder or both before the
  // call. An empty context means that only the failure itself is checked, not its error type.
  const std::vector<Case> cases = {
      {"moved and broken",
       [](Place& q, WorkflowRepoEntry& e) {
         // A Created folder in this state would be rebuilt, but a Moved one is refused and its
         // file kept.
         e.origin = WorkflowRepoOrigin::Moved;
         test::write_file(q.folder / "api" / "work.txt", "mine");
       },
       "verificando el worktree api"},
      {"moved, branch checked out nowhere",
       [](Place&, WorkflowRepoEntry& e) { e.origin = WorkflowRepoOrigin::Moved; }, "re-moviendo el worktree api"},
      {"the documents folder as dir",
       [](Place& q, WorkflowRepoEntry& e) {
         e.dir = "docs";
         test::write_file(q.folder / "docs" / "work.txt", "mine");
       },
       ""},
      {"a branch git would read as an option", [](Place&, WorkflowRepoEntry& e) { e.branch = "-D"; }, ""},
      {"no repository",
       [](Place& q, WorkflowRepoEntry& e) {
         e.main_repo_path = q.root / "gone";
         test::write_file(q.folder / "api" / "work.txt", "mine");
       },
       ""},
  };
  for (const Case& c : cases) {
    // Starts from an empty folder, so files from the case before cannot decide this one.
    fs::remove_all(p.folder);
    fs::create_directories(p.folder);
    WorkflowRepoEntry e = p.entry();
    c.arrange(p, e);
    // Taken after arrange and before the call, so a difference later can only come from ensure.
    const std::string before = p.worktrees();
    auto r = p.ensure(e);
    ASSERT_FALSE(r.has_value()) << c.name;
    if (!c.context.empty()) {
      ASSERT_NE(r.error().get<errors::Io>(), nullptr) << c.name;
      EXPECT_EQ(r.error().get<errors::Io>()->context, c.context) << c.name;
    }
    for (const char* dir : {"api", "docs"}) {
      // Some cases write no file, and then there is nothing to compare.
      if (!fs::exists(p.folder / dir)) continue;
      EXPECT_EQ(test::read_file(p.folder / dir / "work.txt"), "mine") << c.name;
    }
    EXPECT_EQ(p.worktrees(), before) << c.name;
  }
  fs::remove_all(p.folder);
  fs::create_directories(p.folder);
  // With the repository gone and no folder in place, the error has its own type. The lambda is
  // called on the spot to pass a changed copy of the entry.
  auto missing = p.ensure([&] {
    auto e = p.entry();
    e.main_repo_path = p.root / "gone";
    return e;
  }());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().get<errors::WorkflowRepoMissing>(), nullptr);
}

TEST(WorkflowPlacement, ReleaseLinesFollowTralvexsAnswer) {
  struct Case {
    Rule rule;
    std::vector<std::string> lines;  // before the move line
    bool unresponsive;
  };
  const std::vector<Case> cases = {
      {Rule::Release, {"solicitud de liberacion enviada a Tralvex", "Tralvex libero el target"}, false},
      {Rule::NotATarget, {"solicitud de liberacion enviada a Tralvex", "el worktree no era target de Tralvex"}, false},
      {Rule::RefuseWithoutMessage,
       {"solicitud de liberacion enviada a Tralvex", "Tralvex no pudo liberar el target: error desconocido"},
       false},
      {Rule::Silent, {"solicitud de liberacion enviada a Tralvex", "Tralvex no respondio en 0s; continuando"}, true},
  };
  // A new Place per case gives each one an empty log and a cleared flag. Whatever Tralvex answers,
  // the move must still happen; only the lines before it and the flag differ.
  for (const Case& c : cases) {
    Place p;
    test::FakeTralvex fake(c.rule);
    p.tralvex = fake.config();
    const fs::path a = p.root / "a", b = p.root / "b";
    test::git(p.repos.clone(), {"worktree", "add", "-q", "-b", "a", a.string()});
    test::git(p.repos.clone(), {"worktree", "add", "-q", "-b", "b", b.string()});
    // Both worktrees are listed as targets, so the second move below skips its release because of
    // the flag, not because b is unknown to Tralvex.
    fake.list_targets({a.string(), b.string()});
    ASSERT_TRUE(release_and_move(p.repos.clone(), a, p.folder / "a", p.run()).has_value());
    std::vector<std::string> want = c.lines;
    want.push_back("git worktree move " + a.string() + " " + (p.folder / "a").string());
    EXPECT_EQ(p.log.lines(), want);
    EXPECT_EQ(p.unresponsive, c.unresponsive);
    EXPECT_TRUE(fs::exists(p.folder / "a" / ".git"));
    if (!c.unresponsive) continue;
    // Once the run knows Tralvex is silent, the next move skips its release.
    p.log.clear();
    ASSERT_TRUE(release_and_move(p.repos.clone(), b, p.folder / "b", p.run()).has_value());
    EXPECT_EQ(p.log.lines().front(), "Tralvex sin responder; se omite la liberacion del path viejo");
    // Still the single request from the first move: the second sent nothing.
    EXPECT_EQ(fake.requests().size(), 1u);
  }
}

TEST(WorkflowPlacement, AddingCreatesOrMovesIn) {
  Place p;
  // Without a dir the folder takes the repository name, so the new branch n ends up in "clone".
  const WorkflowRepoPlan create{.repo_name = "clone", .main_repo_path = p.repos.clone(), .dir = std::nullopt,
                                .mode = RepoModeCreate{engine::BranchAction::create_new("n", "main"), false, {}}};
  ASSERT_TRUE(add_repo_worktree(create, p.run()).has_value());
  EXPECT_EQ(p.branch_at(p.folder / "clone"), "n");
  const fs::path away = p.root / "away";
  test::git(p.repos.clone(), {"worktree", "add", "-q", "-b", "m", away.string()});
  // Here dir is given and wins over repo_name, so the worktree from "away" lands in "moved".
  const WorkflowRepoPlan move{.repo_name = "clone", .main_repo_path = p.repos.clone(), .dir = "moved",
                              .mode = RepoModeMoveExisting{away, "m"}};
  ASSERT_TRUE(add_repo_worktree(move, p.run()).has_value());
  EXPECT_EQ(p.branch_at(p.folder / "moved"), "m");
}

}  // namespace
}  // namespace workflows
