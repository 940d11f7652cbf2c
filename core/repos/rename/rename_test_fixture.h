// A managed repository for rename tests: a clone under <root>/repos with two linked worktrees in
// <root>/worktrees/<name>/ and one worktree outside, registered in an AppState.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/state/app_state.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace test {

struct RenameFixture {
  TempDir dir;
  std::filesystem::path root = dir / "work";
  std::string name;
  std::filesystem::path clone, wt1, wt2, outside;
  state::AppState state;

  explicit RenameFixture(std::string repo_name = "app") : name(std::move(repo_name)) {
    clone = root / "repos" / name;
    wt1 = root / "worktrees" / name / "feat1";
    wt2 = root / "worktrees" / name / "feat2";
    outside = root / "elsewhere" / "out";
    std::filesystem::create_directories(clone);
    git(clone, {"init", "-q", "-b", "main"});
    commit_file(clone, "README.md", "hello\n", "first");
    git(clone, {"worktree", "add", "-q", "-b", "feat1", wt1.native()});
    git(clone, {"worktree", "add", "-q", "-b", "feat2", wt2.native()});
    git(clone, {"worktree", "add", "-q", "-b", "out", outside.native()});
    state.root = root;
    state::RepoEntry e;
    e.name = name;
    e.path = clone;
    state.repos.push_back(e);
  }

  // Runs `git status` in each folder; answers the folders where it failed.
  static std::vector<std::string> broken(const std::vector<std::filesystem::path>& folders) {
    std::vector<std::string> out;
    for (const auto& f : folders) {
      auto r = run({"git", "-C", f.native(), "status", "--porcelain"});
      if (r.exit_code != 0) out.push_back(f.native() + ": " + r.err);
    }
    return out;
  }
  std::vector<std::filesystem::path> worktrees_under(const std::string& repo) const {
    return {root / "repos" / repo, root / "worktrees" / repo / "feat1", root / "worktrees" / repo / "feat2", outside};
  }
};

}  // namespace test
