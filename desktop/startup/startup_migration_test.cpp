/*
 * Runs the history migration against real git repositories in a temporary folder. The fixture
 * builds the repositories, the settings file that registers them and the old history files; a test
 * then calls migrate() and checks the recorded bases and whether the old folder is gone.
 * register_repos has to come before migrate(), because the migration learns both the work root and
 * the repositories from the settings file.
 */
#include "desktop/startup/startup_migration.h"

#include <gtest/gtest.h>

#include "core/engine/git_ops.h"
#include "core/state/storage.h"
#include "desktop/host/app.h"
#include "desktop/host/locks.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

// work is declared first because state_file is built from it during member initialization.
struct Migration : ::testing::Test {
  test::TempDir work;
  fs::path state_file = work / "state.yaml";
  app::App app{nullptr};

  // Without registered RepoLocks the migration returns before it touches any repository.
  Migration() { app.manage(std::make_shared<app::RepoLocks>()); }

  fs::path make_repo(const std::string& folder) {
    fs::path repo = work / "repos" / folder;
    fs::create_directories(repo);
    test::git(repo, {"init", "-q", "-b", "main"});
    return repo;
  }
  void register_repos(const std::vector<fs::path>& repos) {
    auto st = state::default_app_state();
    st.root = work.path();
    for (const auto& r : repos) {
      state::RepoEntry e;
      e.name = r.filename().string();
      e.path = r;
      st.repos.push_back(e);
    }
    ASSERT_TRUE(state::write_state_file(state_file, st));
  }
  void history(const std::string& repo_folder, const std::string& worktree, const std::string& text) {
    test::write_file(work / ".korvane" / repo_folder / "worktrees" / worktree / "history.jsonl", text);
  }
  // Keeps a failed read apart from a missing base: the former fails the test, the latter is
  // answered as nullopt.
  std::optional<std::string> base(const fs::path& repo, const std::string& branch) {
    auto b = engine::git_ops::read_branch_base(repo, branch);
    EXPECT_TRUE(b);
    return b ? *b : std::nullopt;
  }
  void migrate() { app::migrate_worktree_history(app, state_file); }
};

TEST_F(Migration, RecordsTheFirstCreatedBaseOfRegisteredRepositoriesAndRemovesTheOldFolder) {
  fs::path repo = make_repo("myrepo");
  fs::path other = make_repo("other");
  register_repos({repo, other});
  // Recorded beforehand, so that the history of "other", which says "main", has something it must
  // not overwrite.
  ASSERT_TRUE(engine::git_ops::record_branch_base(other, "kept", "develop"));
  // The folder differs from the repository "myrepo" in case only. The lines before the first
  // created record cover broken JSON, another record type and a blank line; the second created
  // record has to be ignored.
  history("MyRepo", "wt1",
          "not json\n{\"type\":\"note\",\"branch\":\"x\",\"base\":\"y\"}\n  \n"
          "{\"type\":\"created\",\"branch\":\"feature/x\",\"base\":\"origin/main\"}\n"
          "{\"type\":\"created\",\"branch\":\"feature/x\",\"base\":\"release\"}\n");
  // The blank base of the first created record settles the matter, so the usable "main" after it
  // is not taken.
  history("MyRepo", "wt2",
          "{\"type\":\"created\",\"branch\":\"empty-base\",\"base\":\"  \"}\n"
          "{\"type\":\"created\",\"branch\":\"empty-base\",\"base\":\"main\"}\n");
  history("other", "wt", "{\"type\":\"created\",\"branch\":\"kept\",\"base\":\"main\"}\n");
  // No repository of this name is registered, yet the old folder is still removed as a whole.
  history("gone", "wt", "{\"type\":\"created\",\"branch\":\"g\",\"base\":\"main\"}\n");
  migrate();
  // The history says "origin/main"; the record reads back without the remote's name.
  EXPECT_EQ(base(repo, "feature/x"), "main");
  EXPECT_EQ(base(repo, "empty-base"), std::nullopt);
  EXPECT_EQ(base(other, "kept"), "develop");
  EXPECT_FALSE(fs::exists(work / ".korvane"));

  // A second run finds no old folder and writes nothing.
  std::string config = test::read_file(repo / ".git" / "config");
  migrate();
  EXPECT_EQ(test::read_file(repo / ".git" / "config"), config);
}

TEST_F(Migration, AFailedRecordKeepsTheOldFolderForTheNextStart) {
  fs::path repo = make_repo("repo");
  fs::path broken = work / "repos" / "broken";  // registered, but no repository any more
  fs::create_directories(broken);
  register_repos({repo, broken});
  history("repo", "wt", "{\"type\":\"created\",\"branch\":\"a\",\"base\":\"main\"}\n");
  history("broken", "wt", "{\"type\":\"created\",\"branch\":\"b\",\"base\":\"main\"}\n");
  // "repo" succeeds and "broken" fails in the same run, which shows that one failure neither stops
  // the other repository nor allows the removal.
  migrate();
  EXPECT_EQ(base(repo, "a"), "main");
  EXPECT_TRUE(fs::exists(work / ".korvane" / "broken"));

  // Once the repository is back, the next start completes and removes the folder.
  test::git(broken, {"init", "-q", "-b", "main"});
  migrate();
  EXPECT_EQ(base(broken, "b"), "main");
  EXPECT_FALSE(fs::exists(work / ".korvane"));
}

TEST_F(Migration, WaitsForTheRepositoryLock) {
  fs::path repo = make_repo("repo");
  register_repos({repo});
  history("repo", "wt", "{\"type\":\"created\",\"branch\":\"a\",\"base\":\"main\"}\n");
  auto lock = app.state<app::RepoLocks>()->lock_for(repo);
  // Taken before the thread starts, so the migration is certain to find the lock held.
  auto held = lock->try_lock();
  ASSERT_TRUE(held.owns());
  std::thread migration([&] { migrate(); });
  // Gives the migration time to reach the lock. A slow machine cannot make the two checks below
  // fail, because the lock is held either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(base(repo, "a"), std::nullopt);
  EXPECT_TRUE(fs::exists(work / ".korvane"));
  held.unlock();
  migration.join();
  EXPECT_EQ(base(repo, "a"), "main");
}

TEST_F(Migration, NothingHappensWithoutWorkRootOrOldFolder) {
  fs::path repo = make_repo("repo");
  register_repos({repo});
  migrate();  // no .korvane
  auto st = state::default_app_state();
  // Replaces the registered settings with ones that have an empty root, so the old folder created
  // next is not looked at.
  ASSERT_TRUE(state::write_state_file(state_file, st));  // no work root
  history("repo", "wt", "{\"type\":\"created\",\"branch\":\"a\",\"base\":\"main\"}\n");
  migrate();
  EXPECT_TRUE(fs::exists(work / ".korvane"));
  EXPECT_EQ(base(repo, "a"), std::nullopt);
}

}  // namespace
