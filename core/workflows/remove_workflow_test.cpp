/*
 * Runs whole removals on real git clones and worktrees, then checks the event stream, the
 * branches, the folder and the journal. Bench creates the workflow through create_workflow, so the
 * removal meets the same layout and manifest that creation leaves. Tests then alter the disk or
 * the manifest in memory and call remove(), which can be repeated on one Bench to go on after a
 * refused run.
 */
#include "core/workflows/remove_workflow.h"

#include <gtest/gtest.h>

#include "core/tralvex/pending_journal.h"
#include "core/workflows/create.h"
#include "tests/support/fake_tralvex.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/support/workflow_events.h"

namespace workflows::remove {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A work root with clones r0, r1, ... and a ready workflow "wf" holding a created worktree of each
// on branch "feat-<i>", registered with a fake Tralvex that answers every request.
struct Bench {
  // Declared first because root, folder and journal derive from it in turn; being destroyed last,
  // it also outlives the clones kept inside it.
  test::TempDir dir;
  fs::path root = dir.path();
  fs::path folder = root / "workflows" / "wf";
  fs::path journal = root / "data" / "pending-unregisters.json";
  std::vector<std::unique_ptr<test::RemoteRepos>> repos;
  test::FakeTralvex fake;
  test::EventLog log;
  WorkflowManifest manifest;

  explicit Bench(int n) {
    // Covers registration alone. Releases stay unanswered unless the test adds a rule for
    // "unregister_target".
    fake.add_target_rule({.kind = "register_target", .status = "registered"});
    std::vector<WorkflowRepoPlan> plans;
    for (int i = 0; i < n; ++i) {
      repos.push_back(std::make_unique<test::RemoteRepos>(root / ("r" + std::to_string(i))));
      plans.push_back({.repo_name = "r" + std::to_string(i), .main_repo_path = repo(i), .dir = std::nullopt,
                       .mode = RepoModeCreate{engine::BranchAction::create_new(branch(i), "main"), false, std::nullopt}});
    }
    const WorkflowCreatePlan plan{.name = "Flujo", .slug = "wf", .type_id = "t", .type_name = "T", .context = "ctx",
                                  .workflows_root = root / "workflows", .work_root = root, .repos = plans};
    auto made = create::create_workflow(plan, kCreatedBy, fake.config(), {});
    // EXPECT rather than ASSERT, since a constructor cannot use the return that ASSERT makes.
    // After a failure the manifest stays at its defaults.
    EXPECT_TRUE(made.has_value()) << errors::fmt_core_error(made.error());
    if (made) manifest = *made;
  }
  fs::path repo(int i) const { return repos[static_cast<std::size_t>(i)]->clone(); }
  static std::string branch(int i) { return "feat-" + std::to_string(i); }
  bool has_branch(int i, const std::string& b) const {
    return !test::trimmed(test::git(repo(i), {"branch", "--list", b})).empty();
  }
  errors::Result<void> remove(bool with_tralvex, bool force = false, bool branches = false) {
    // Each run starts with an empty log, so checks after a second call see that run's events
    // alone.
    log.clear();
    const WorkflowRemoval r{.workflow_folder = folder,
                            .journal = journal,
                            .tralvex = with_tralvex ? std::optional(fake.config()) : std::nullopt,
                            .force = force,
                            .delete_branches = branches};
    // Passes the manifest held in memory, which is why tests can edit b.manifest without writing
    // it to disk.
    return remove_workflow(r, manifest, log.sink());
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const json& e : log.events())
      if (e["type"] == "step_started") out.push_back(e["kind"]);
    return out;
  }
  // The fake also holds the registrations made by the constructor, so the releases are picked out
  // by their request kind.
  std::size_t unregisters() const {
    std::size_t n = 0;
    for (const auto& t : fake.target_requests()) n += t.bytes.find("\"unregister_target\"") != std::string::npos;
    return n;
  }
};

TEST(WholeWorkflowRemoval, StepsWithAndWithoutTralvex) {
  {
    Bench b(3);
    b.fake.add_target_rule({.kind = "unregister_target", .status = "unregistered"});
    ASSERT_TRUE(b.remove(true).has_value());
    EXPECT_EQ(test::check_event_stream(b.log.events()), "");
    EXPECT_EQ(b.log.events().front(), (json{{"type", "started"}, {"slug", "wf"}, {"step_count", 6}}));
    EXPECT_EQ(b.kinds(), (std::vector<std::string>{"unregister_worktrees", "remove_worktree", "remove_worktree",
                                                   "remove_worktree", "unregister_root", "remove_root_folder"}));
    EXPECT_EQ(b.log.events().back(), (json{{"type", "completed"}, {"tralvex_pending", false}}));
    // Three worktrees and the root.
    EXPECT_EQ(b.unregisters(), 4u);
    EXPECT_FALSE(fs::exists(b.folder));
    // Branches stay unless asked for.
    EXPECT_TRUE(b.has_branch(0, "feat-0"));
    // Git's own record of the worktree has to go too, not just its folder.
    EXPECT_EQ(test::git(b.repo(1), {"worktree", "list", "--porcelain"}).find("wf"), std::string::npos);
  }
  // The workflow is registered here as well, yet without a Tralvex configuration both release
  // steps disappear and no request is sent.
  Bench b(3);
  ASSERT_TRUE(b.remove(false).has_value());
  EXPECT_EQ(test::check_event_stream(b.log.events()), "");
  EXPECT_EQ(b.log.events().front()["step_count"], 4);
  EXPECT_EQ(b.kinds(), (std::vector<std::string>{"remove_worktree", "remove_worktree", "remove_worktree",
                                                 "remove_root_folder"}));
  EXPECT_EQ(b.unregisters(), 0u);
  EXPECT_FALSE(fs::exists(b.folder));
}

TEST(WholeWorkflowRemoval, OnlyBranchesTheWorkflowCreatedAreDeleted) {
  Bench b(2);
  // Both branches are real ones made by the workflow, so the flag alone decides that feat-1
  // survives a run asked to delete branches.
  b.manifest.repos[1].created = false;  // as if moved in with its branch
  b.manifest.repos[1].origin = WorkflowRepoOrigin::Moved;
  ASSERT_TRUE(b.remove(false, false, true).has_value());
  EXPECT_FALSE(b.has_branch(0, "feat-0"));
  EXPECT_TRUE(b.has_branch(1, "feat-1"));
  EXPECT_TRUE(b.log.lines_of("step_warning").empty());
}

TEST(WholeWorkflowRemoval, WhatIsOnDiskDecidesEachRepositoryStep) {
  Bench b(3);
  // r0's worktree deleted by hand: its records are pruned and its branch still goes.
  fs::remove_all(b.folder / "r0");
  // r1's main clone gone: refused without force, the folder deleted directly with it.
  const fs::path away = b.root / "r1-away";
  fs::rename(b.repo(1), away);
  // r0 is finished before r1 fails, and r2 is not reached. What was done stays done, and
  // workflow.json remains with the folders still to remove.
  auto refused = b.remove(false, false, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), errors::CoreError(errors::Io{
                                 .context = "removiendo el worktree r1",
                                 .cause = "el clon principal " + b.repo(1).string() +
                                          " ya no existe; usar la opcion de forzar para borrar la carpeta de todos modos"}));
  EXPECT_EQ(test::check_event_stream(b.log.events()), "");
  EXPECT_EQ(b.log.events().back()["type"], "failed");
  EXPECT_TRUE(test::any_line_has(b.log.lines_of("step_log"), "r0: el worktree no existe; se sanea el registro (git worktree prune)"));
  EXPECT_FALSE(b.has_branch(0, "feat-0"));
  EXPECT_TRUE(fs::is_regular_file(b.folder / "workflow.json"));
  EXPECT_TRUE(fs::is_directory(b.folder / "r1"));
  EXPECT_TRUE(fs::is_directory(b.folder / "r2"));

  // Goes over all three again. r0 now has neither worktree nor branch and must still pass; r1 goes
  // by plain folder deletion because of force, and its branch, out of reach without the clone,
  // becomes a warning.
  ASSERT_TRUE(b.remove(false, true, true).has_value());
  const auto warnings = b.log.lines_of("step_warning");
  EXPECT_TRUE(test::any_line_has(warnings, "r1: el clon principal ya no existe; se borra la carpeta directamente"));
  EXPECT_TRUE(test::any_line_has(warnings, "r1: no se pudo borrar la rama feat-1 (el clon principal no existe)"));
  EXPECT_FALSE(b.has_branch(2, "feat-2"));
  EXPECT_FALSE(fs::exists(b.folder));
}

TEST(WholeWorkflowRemoval, ASilentTralvexIsWaitedForOnceAndEveryReleaseIsJournaled) {
  Bench b(2);  // no unregister rule: Tralvex keeps silent
  // A precondition: were the worktrees not marked as registered, their releases could be skipped
  // and the counts below would mean nothing.
  ASSERT_TRUE(b.manifest.tralvex.worktrees_registered);
  auto done = b.remove(true);
  // A silent Tralvex does not stop the removal; it shows in tralvex_pending and in the journal.
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(b.log.events().back(), (json{{"type", "completed"}, {"tralvex_pending", true}}));
  const auto warnings = b.log.lines_of("step_warning");
  // r0, r1 and the root. Only the first is a timeout; the other two are sent without waiting,
  // across the worktree removals that lie between them.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_TRUE(test::any_line_has({warnings[0]}, "r0: Tralvex no respondio; la baja queda anotada para reintento"));
  EXPECT_TRUE(test::any_line_has({warnings[1]}, "r1: solicitud enviada sin espera"));
  EXPECT_TRUE(test::any_line_has({warnings[2]}, "root: solicitud enviada sin espera"));
  std::vector<std::string> noted;
  for (const auto& e : tralvex_targets::read_pending_journal(b.journal)) noted.push_back(e.path);
  EXPECT_EQ(noted, (std::vector<std::string>{(b.folder / "r0").string(), (b.folder / "r1").string(), b.folder.string()}));
  EXPECT_FALSE(fs::exists(b.folder));
}

TEST(WholeWorkflowRemoval, NothingIsDeletedThroughALink) {
  Bench b(2);
  const fs::path outside = b.root / "outside";
  fs::create_directories(outside / "sub");
  test::write_file(outside / "keep.txt", "precious");
  test::write_file(outside / "sub" / "deep.txt", "deep");
  // A link inside a worktree and one in the documents folder go; what they point at stays.
  fs::create_directory_symlink(outside, b.folder / "r1" / "linked");
  fs::create_directory_symlink(outside, b.folder / "docs" / "linked");
  // r0's worktree replaced by a link to the outside folder: its step fails, nothing is touched.
  fs::rename(b.folder / "r0", b.root / "r0-real");
  fs::create_directory_symlink(outside, b.folder / "r0");
  // Force is on, which shows that it does not override the refusal of a linked worktree folder.
  auto refused = b.remove(false, true, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<errors::WorkflowManifestInvalid>()) << errors::fmt_core_error(refused.error());
  EXPECT_TRUE(fs::is_symlink(b.folder / "r0"));

  // Takes away the link itself, not its destination. r0 then counts as a missing worktree, so the
  // next run can pass.
  fs::remove(b.folder / "r0");
  ASSERT_TRUE(b.remove(false, true, true).has_value());
  EXPECT_FALSE(fs::exists(b.folder));
  EXPECT_EQ(test::read_file(outside / "keep.txt"), "precious");
  EXPECT_EQ(test::read_file(outside / "sub" / "deep.txt"), "deep");

  // A workflow folder that is itself a link is only unlinked.
  const fs::path real = b.root / "real-wf";
  fs::create_directories(real);
  test::write_file(real / "workflow.json", "kept");
  // Possible because the run above deleted the real folder, which frees the path for a link.
  fs::create_directory_symlink(real, b.folder);
  // With no repositories and no Tralvex, the folder step is the only one left to run.
  b.manifest.repos.clear();
  ASSERT_TRUE(b.remove(false).has_value());
  // symlink_status does not follow links. A plain exists() on the path would report a dangling
  // link as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(b.folder)));
  EXPECT_EQ(test::read_file(real / "workflow.json"), "kept");
}

TEST(WholeWorkflowRemoval, AnInvalidBranchNameNeverReachesGit) {
  Bench b(1);
  // Changes the manifest alone; the branch in the clone is still feat-0, which is how the last
  // checks can tell that it was left in place.
  b.manifest.repos[0].branch = "--force";
  ASSERT_TRUE(b.remove(false, false, true).has_value());
  const auto warnings = b.log.lines_of("step_warning");
  // The refused name gives one warning and does not fail the step, so the worktree and the folder
  // still go.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(test::any_line_has(warnings, "r0: no se pudo borrar la rama --force: "));
  EXPECT_TRUE(b.has_branch(0, "feat-0"));
  EXPECT_FALSE(fs::exists(b.folder));
}

}  // namespace
}  // namespace workflows::remove
