// Test fixture: a clone with the four protected files committed, a global git configuration of its
// own, and helpers for its worktree registrations and policy records.
#pragma once

#include <filesystem>
#include <string>

#include "core/policy_overrides/outcome.h"
#include "core/policy_overrides/record.h"
#include "core/policy_overrides/registrations.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace policy_overrides::test_support {

inline std::filesystem::path canon(const std::filesystem::path& p) { return std::filesystem::canonical(p); }

// Members initialize in declaration order: home must exist before global points GIT_CONFIG_GLOBAL
// into it, and path and common are derived from repos.
struct PolicyClone {
  test::RemoteRepos repos;
  test::TempDir home;
  test::ScopedEnv global{"GIT_CONFIG_GLOBAL", (home / "gitconfig").c_str()};
  std::filesystem::path path = canon(repos.clone());
  std::filesystem::path common = canon(repos.clone() / ".git");

  // The identity has to be on disk before the commit, which takes its author from the global
  // configuration.
  PolicyClone() {
    test::write_file(home / "gitconfig", "[user]\n\tname = T\n\temail = t@example.invalid\n");
    for (std::string_view f : kProtectedFiles) test::write_file(path / f, "policy " + std::string(f) + "\n");
    test::git(path, {"add", "-A"});
    test::git(path, {"commit", "-q", "-m", "policy files"});
  }
  WorktreeRegistration add_worktree(const std::string& name) {
    test::git(path, {"worktree", "add", "-q", "-b", name, (repos.root() / name).string()});
    return linked(name);
  }
  // The main worktree has no directory of its own under worktrees, so its git directory is the
  // common one.
  WorktreeRegistration main() const {
    return {.path = path, .git_dir = common, .sparse_file = common / "info" / "sparse-checkout"};
  }
  // The worktree directory must exist, because canonicalizing a missing path throws. The name
  // serves both as the directory under the repos root and as the entry under worktrees.
  WorktreeRegistration linked(const std::string& name) const {
    const std::filesystem::path git_dir = common / "worktrees" / name;
    return {.path = canon(repos.root() / name), .git_dir = git_dir, .sparse_file = git_dir / "info" / "sparse-checkout"};
  }
  // A record of the main worktree alone.
  PolicyRecord record(WorktreeStage stage, PolicyPhase phase, bool had = true, bool owns = true) const {
    PolicyRecord r;
    r.repo_path = path;
    r.common_dir = common;
    r.phase = phase;
    // The single entry is keyed by the common directory, the same git_dir that main() returns, so
    // a lookup by that registration can find it.
    r.worktrees = {{.git_dir = common, .path = path, .stage = stage, .had_pattern = had, .owns_skip = owns}};
    return r;
  }
};

}  // namespace policy_overrides::test_support
