// Test fixture for whole apply and restore calls: a policy clone whose origin is the policy origin,
// with a linked worktree, a recovery index of its own, and readers of everything a call may change.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/policy_overrides/apply.h"
#include "core/policy_overrides/owned_file.h"
#include "core/policy_overrides/recovery_index.h"
#include "core/policy_overrides/test_clone.h"
#include "core/state/app_state.h"

namespace policy_overrides::test_support {

// Members are set up in declaration order after the base, so the clone's origin and common
// directory exist before the environment variable, the index path and the record path are derived
// from them. Moving a member above one it reads would use it before it is built.
struct ApplyClone : PolicyClone {
  test::ScopedEnv origin{"KORVANE_POLICY_ORIGIN_URL", repos.origin().c_str()};
  test::TempDir data;
  std::filesystem::path index = data / kRecoveryIndexFile;
  std::filesystem::path record_file = common / kPolicyRecordFile;
  WorktreeRegistration linked_wt;

  // Without a linked worktree, linked_wt keeps its empty path, which worktrees() takes as the sign
  // to list the main worktree alone.
  explicit ApplyClone(bool with_linked = true) {
    if (with_linked) linked_wt = add_worktree("linked");
  }

  // The main worktree comes first, the order the expected records and path lists in the tests rely
  // on. Worktrees a test adds later are not listed.
  std::vector<WorktreeRegistration> worktrees() const {
    std::vector<WorktreeRegistration> out{main()};
    if (!linked_wt.path.empty()) out.push_back(linked_wt);
    return out;
  }

  // An empty `at` means the main worktree. The raw result is handed back, so tests that expect an
  // error use this instead of call().
  errors::Result<PolicyOutcome> run(bool apply, const std::filesystem::path& at = {}) const {
    return apply_policy_overrides(at.empty() ? path : at, apply, index);
  }
  // The outcome of a call that must not fail.
  PolicyOutcome call(bool apply, const std::filesystem::path& at = {}) const {
    auto r = run(apply, at);
    EXPECT_TRUE(r) << errors::debug_core_error(r.error());
    // A failed call has already marked the test as failed. The Blocked state without a reason then
    // keeps a comparison with an applied or inactive outcome from passing by accident.
    return r ? *r : PolicyOutcome{.state = PolicyState::Blocked};
  }

  // None stands for an absent record and also for one that could not be read; the second case
  // fails the test as well.
  std::optional<PolicyRecord> stored() const {
    auto r = read_policy_record(record_file);
    EXPECT_TRUE(r) << errors::debug_core_error(r.error());
    return r ? *r : std::nullopt;
  }
  std::vector<RecoveryEntry> entries() const {
    auto r = load_recovery_index(index);
    EXPECT_TRUE(r) << errors::debug_core_error(r.error());
    return r ? *r : std::vector<RecoveryEntry>{};
  }
  // Limited to the clone's own file, so global settings made by a test do not disturb a before and
  // after comparison.
  std::string local_config() const { return test::git(path, {"config", "--local", "--list"}); }
  static std::string status(const std::filesystem::path& worktree) {
    return test::git(worktree, {"status", "--porcelain=v1", "-z", "--untracked-files=all"});
  }
  // Every protected file of every worktree: its content, or "<none>".
  std::map<std::string, std::string> protected_contents() const {
    std::map<std::string, std::string> out;
    for (const WorktreeRegistration& w : worktrees())
      for (std::string_view f : kProtectedFiles) {
        const std::filesystem::path p = w.path / f;
        out[p.string()] = std::filesystem::exists(p) ? test::read_file(p) : "<none>";
      }
    return out;
  }
  // The tags `git ls-files -v` gives the protected files of one worktree, in listing order.
  static std::string protected_tags(const std::filesystem::path& worktree) {
    std::string tags;
    const std::string out = test::git(worktree, {"ls-files", "-v", "-z", "--", ".claude/settings.json",
                                                  ".codex/config.toml", ".codex/rules/default.rules", "opencode.json"});
    // With -z an entry looks like "S opencode.json" followed by a NUL, so the character at `at` is
    // the tag and the next entry starts one past the NUL. After the last NUL `at` equals the size
    // and the loop ends.
    for (std::size_t at = 0; at < out.size(); at = out.find('\0', at) + 1) {
      tags += out[at];
      // Without a closing NUL, find gives npos, and npos + 1 wraps to 0: the walk would start over
      // and never end.
      if (out.find('\0', at) == std::string::npos) break;
    }
    return tags;
  }
};

inline state::RepoEntry repo_entry(std::string name, std::filesystem::path path) {
  state::RepoEntry e;
  e.name = std::move(name);
  e.path = std::move(path);
  return e;
}

inline PolicyOutcome applied_outcome() { return PolicyOutcome{.state = PolicyState::Applied}; }
// A default-constructed outcome is the inactive one, with no reason and no paths.
inline PolicyOutcome inactive_outcome() { return PolicyOutcome{}; }
inline PolicyOutcome outcome(PolicyState state, PolicyBlockReason reason, std::vector<std::filesystem::path> paths) {
  return PolicyOutcome{.paths = std::move(paths), .state = state, .reason = reason};
}

}  // namespace policy_overrides::test_support

namespace policy_overrides {
// GoogleTest finds PrintTo through the namespace of the printed type, so it has to stand here and
// not in test_support. Enum values appear as their numbers.
inline void PrintTo(const PolicyOutcome& o, std::ostream* os) {
  *os << "{state " << static_cast<int>(o.state);
  if (o.reason) *os << ", reason " << static_cast<int>(*o.reason);
  for (const auto& p : o.paths) *os << ", " << p.string();
  *os << "}";
}
}  // namespace policy_overrides
