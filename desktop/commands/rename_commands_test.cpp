// The repository rename task through the real command table, on a clone with linked worktrees, a
// workflow that names it and cached solution lists.
#include <cerrno>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/repos/rename/rename.h"
#include "core/repos/rename/rename_test_fixture.h"
#include "core/state/storage.h"
#include "core/workflows/manifest.h"
#include "desktop/host/command_test_harness.h"
#include "desktop/worktrees/solution_cache.h"
#include "tests/support/git_fixtures.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Puts a move fault in place for as long as the object lives. The hook gets the source and target
// of a move and answers an errno value to fail it with, or 0 to let it go ahead. The destructor
// clears it, so the next case moves folders for real even when an ASSERT has returned early.
struct FaultScope {
  explicit FaultScope(std::function<int(const fs::path&, const fs::path&)> f) {
    repo_rename::set_move_fault_for_tests(std::move(f));
  }
  ~FaultScope() { repo_rename::set_move_fault_for_tests(nullptr); }
};

// Seeds a cloned repository with linked worktrees, its settings, one workflow manifest and a
// solution cache; run() then renames it and the tests compare the disk with what was seeded.
// Members are built in declaration order: data_ takes its value from f.dir, and h is made once
// LOCALAPPDATA already points into the fixture.
class Rename {
 public:
  explicit Rename(std::string name = "app") : f(std::move(name)), data_("LOCALAPPDATA", (f.dir / "data").c_str()) {
    fs::create_directories(f.dir / "data");
    // Resolved with LOCALAPPDATA already redirected, so the test and the command use the same
    // file. The former path seeded next shows whether a rename appends to that list or replaces
    // it.
    state_file = *state::state_path();
    f.state.repos[0].previous_paths.push_back("/earlier/path");
    EXPECT_TRUE(state::write_state_file(state_file, f.state));
    workflows::WorkflowManifest m;
    m.name = m.slug = "wf";
    m.type_id = "t";
    m.docs_dir = "docs";
    // The first entry belongs to the repository under test and has to follow the rename; the
    // second names an unrelated one and has to stay as it is.
    m.repos.push_back({.name = f.name, .main_repo_path = f.clone, .dir = f.name, .branch = "b", .base_branch = "",
                       .created = false, .origin = workflows::WorkflowRepoOrigin::Created});
    m.repos.push_back({.name = "other", .main_repo_path = "/x/other", .dir = "other", .branch = "b",
                       .base_branch = "", .created = false, .origin = workflows::WorkflowRepoOrigin::Created});
    EXPECT_TRUE(workflows::write_workflow_manifest(f.root / "workflows" / "wf", m));
    // Two entries lie in folders that the rename moves and one does not, which tells dropping
    // stale entries from emptying the whole cache.
    app::SolutionCacheFile cache;
    for (const fs::path& p : {f.clone, f.wt1, fs::path("/keep/me")})
      cache.entries[app::to_backslashes(p)] = {app::now_secs(), {}};
    EXPECT_TRUE(app::save_solution_cache(*app::solution_cache_path(), cache));
  }

  // Runs the rename and answers the ended task.
  tasks::TaskInfo run(const std::string& new_name, bool link = true) {
    json answer = h.ok("start_rename_repo_task", {{"repoName", f.name}, {"newName", new_name}, {"linkSessions", link}});
    h.wait_for_tasks();
    return *app::task_manager(h.app())->snapshot(answer["id"].get<std::uint64_t>());
  }
  state::AppState state() const { return *state::read_state_file(state_file); }
  // Reads the task's events from the start and keeps those with a text payload, which are its log
  // lines.
  std::vector<std::string> lines(std::uint64_t id) const {
    std::vector<std::string> out;
    for (const auto& e : app::task_manager(const_cast<Rename*>(this)->h.app())->events_after(id, 0).events)
      if (e.payload->is_string()) out.push_back(e.payload->get<std::string>());
    return out;
  }
  // The disk and the settings exactly as before the rename.
  void expect_untouched(const state::AppState& before) const {
    // The comparison takes the whole settings record. The last check asks git from the clone,
    // because its own list of worktrees must still hold the old folder of wt2.
    EXPECT_EQ(state(), before);
    EXPECT_TRUE(fs::is_directory(f.clone));
    EXPECT_TRUE(fs::is_directory(f.wt1));
    EXPECT_EQ(test::RenameFixture::broken(f.worktrees_under(f.name)), std::vector<std::string>{});
    EXPECT_NE(test::git(f.clone, {"worktree", "list"}).find(f.wt2.native()), std::string::npos);
  }

  test::RenameFixture f;
  test::ScopedEnv data_;
  fs::path state_file;
  test::CommandHarness h;
};

TEST(RenameTask, RenamesFoldersSettingsManifestsAndCache) {
  Rename r;
  const auto done = r.run("renamed");
  ASSERT_EQ(done.status, tasks::TaskStatus::Completed) << (done.error ? errors::debug_core_error(*done.error) : "");
  const fs::path new_clone = r.f.root / "repos" / "renamed";
  const fs::path new_wts = r.f.root / "worktrees" / "renamed";
  EXPECT_EQ(test::RenameFixture::broken(r.f.worktrees_under("renamed")), std::vector<std::string>{});

  const json expected = {
      {"manifests_failed", json::array()},
      {"manifests_rewritten", {"wf"}},
      {"moved_worktrees",
       {{{"alias", "feat1"}, {"new_path", (new_wts / "feat1").native()}, {"old_path", r.f.wt1.native()}},
        {{"alias", "feat2"}, {"new_path", (new_wts / "feat2").native()}, {"old_path", r.f.wt2.native()}}}},
      {"new_name", "renamed"},
      {"new_path", new_clone.native()},
      {"old_name", "app"},
      {"old_path", r.f.clone.native()},
      {"sessions_linked", true}};
  ASSERT_TRUE(done.outcome);
  EXPECT_EQ(*done.outcome, expected);
  std::vector<std::string> keys;
  for (auto it = done.outcome->begin(); it != done.outcome->end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  const state::AppState after = r.state();
  // One above the seeded revision: name, path and former paths change in a single settings write.
  EXPECT_EQ(after.revision, r.f.state.revision + 1);
  ASSERT_EQ(after.repos.size(), 1u);
  EXPECT_EQ(after.repos[0].name, "renamed");
  EXPECT_EQ(after.repos[0].path, new_clone);
  // The old clone path goes behind the one already there, so the list runs from oldest to newest.
  EXPECT_EQ(after.repos[0].previous_paths, (std::vector<fs::path>{"/earlier/path", r.f.clone}));

  auto manifest = workflows::read_workflow_manifest(r.f.root / "workflows" / "wf");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->repos[0].name, "renamed");
  EXPECT_EQ(manifest->repos[0].main_repo_path, new_clone);
  EXPECT_EQ(manifest->repos[1].name, "other");

  const auto cache = app::load_solution_cache(*app::solution_cache_path());
  ASSERT_EQ(cache.entries.size(), 1u);
  EXPECT_TRUE(cache.entries.contains(app::to_backslashes("/keep/me")));

  const auto lines = r.lines(done.id);
  ASSERT_GE(lines.size(), 3u);
  // Moving the clone is logged first and repairing the links last, since the links can only be
  // rewritten once the folders are in their new places.
  EXPECT_EQ(lines[0], "moviendo " + r.f.clone.native() + " -> " + new_clone.native());
  EXPECT_EQ(lines.back(), "repairing the git links of the worktrees");
}

// On a file system that ignores case, "Repo" seems to exist already because it is "repo" itself.
// The rename still has to go through, and with linking off the former paths stay as seeded.
TEST(RenameTask, CaseOnlyRename) {
  Rename r("repo");
  const auto done = r.run("Repo", false);
  ASSERT_EQ(done.status, tasks::TaskStatus::Completed) << (done.error ? errors::debug_core_error(*done.error) : "");
  EXPECT_EQ(test::RenameFixture::broken(r.f.worktrees_under("Repo")), std::vector<std::string>{});
  const state::AppState after = r.state();
  ASSERT_EQ(after.repos.size(), 1u);
  EXPECT_EQ(after.repos[0].path, r.f.root / "repos" / "Repo");
  EXPECT_EQ(after.repos[0].previous_paths, std::vector<fs::path>{"/earlier/path"});
  EXPECT_EQ((*done.outcome)["sessions_linked"], false);
}

TEST(RenameTask, RefusedRequestsStartNoTask) {
  Rename r;
  // The unknown name is answered by the command itself, not by a task that starts and then fails,
  // so the task list stays empty.
  const json e = r.h.error("start_rename_repo_task", {{"repoName", "nope"}, {"newName", "x"}, {"linkSessions", false}});
  EXPECT_EQ(e, (json{{"code", "repo_not_found"}, {"path", "nope"}, {"cause", "repo no registrado en state.yaml"}}));
  EXPECT_TRUE(app::task_manager(r.h.app())->list().empty());
}

// Every injected failure leaves the folders, links and settings as they were.
TEST(RenameTask, FailuresLeaveEverythingAsItWas) {
  struct Case {
    std::string label;
    std::string code;
  };
  for (const Case& c : std::vector<Case>{{"clone move refused", "repo_rename_blocked"},
                                         {"worktrees folder move refused", "repo_rename_blocked"},
                                         {"repair fails", "git_failed"},
                                         {"settings write fails", "io"},
                                         {"settings entry gone", "repo_not_found"}}) {
    SCOPED_TRACE(c.label);
    Rename r;
    const state::AppState before = r.state();
    // Declared after r, so they are destroyed first if an ASSERT leaves the loop early; the fault
    // lambdas hold references to r and before.
    std::unique_ptr<FaultScope> fault;
    std::unique_ptr<test::GitStub> stub;
    const fs::path new_clone = r.f.root / "repos" / "renamed";
    if (c.label == "clone move refused") {
      fault = std::make_unique<FaultScope>([&](const fs::path& from, const fs::path&) {
        return from == r.f.clone ? EROFS : 0;  // a read-only parent folder
      });
    } else if (c.label == "worktrees folder move refused") {
      // The clone moves first, so when this move is refused the clone is already in its new place
      // and has to be brought back.
      fault = std::make_unique<FaultScope>([&](const fs::path& from, const fs::path&) {
        return from == r.f.root / "worktrees" / "app" ? EROFS : 0;
      });
    } else if (c.label == "repair fails") {
      stub = std::make_unique<test::GitStub>();
      stub->reply("worktree", 1, 1, "fatal: repair refused");
    } else if (c.label == "settings write fails") {
      fs::create_directories(r.state_file.native() + ".lock");  // the settings lock cannot be taken
    } else {
      // The hook serves as a timing point here. The clone's move begins after the request was
      // accepted, so the entry vanishes from the settings in mid-task; answering 0 lets the move
      // itself succeed, and the task fails only later for want of the entry.
      fault = std::make_unique<FaultScope>([&](const fs::path& from, const fs::path&) {
        if (from == r.f.clone) {
          state::AppState gone = before;
          gone.repos.clear();
          EXPECT_TRUE(state::write_state_file(r.state_file, gone));
        }
        return 0;
      });
    }
    const auto done = r.run("renamed");
    // Both go before the checks, because expect_untouched runs git itself.
    fault.reset();
    stub.reset();
    ASSERT_EQ(done.status, tasks::TaskStatus::Failed);
    EXPECT_EQ(done.error->code(), c.code) << errors::debug_core_error(*done.error);
    EXPECT_FALSE(fs::exists(new_clone));
    // This case emptied the settings on purpose, so they cannot equal before; what is left to
    // check is that the worktrees are back with working links.
    if (c.label == "settings entry gone") {
      EXPECT_TRUE(r.state().repos.empty());
      EXPECT_EQ(test::RenameFixture::broken(r.f.worktrees_under("app")), std::vector<std::string>{});
    } else {
      r.expect_untouched(before);
    }
    EXPECT_EQ(workflows::read_workflow_manifest(r.f.root / "workflows" / "wf")->repos[0].name, "app");
  }
}

}  // namespace
