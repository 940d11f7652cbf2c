// Renaming a managed repository: the plan that checks everything and decides what moves, the folder
// move that retries while other processes hold files open, the repair of the worktree links and
// the roll-back. Everything here blocks and never writes state.yaml.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/state/app_state.h"

namespace repo_rename {

struct MovedWorktree {
  std::string alias;
  std::filesystem::path old_path;
  std::filesystem::path new_path;
};

struct RenamePlan {
  std::string old_name;
  std::string new_name;
  std::filesystem::path old_path;
  std::filesystem::path new_path;
  std::optional<std::filesystem::path> old_worktrees_dir;
  std::optional<std::filesystem::path> new_worktrees_dir;
  std::vector<MovedWorktree> moved;
  std::vector<std::filesystem::path> others;
  bool case_only = false;
};

struct RenameRetry {
  std::vector<std::uint64_t> backoff_ms;
  std::chrono::milliseconds timeout{0};
};
// Pauses 50, 100, 200, 400, 500 ms within 5 seconds.
RenameRetry default_retry();

// (where the worktree was, where it is now); the repair looks only at the second.
struct WorktreePair {
  std::filesystem::path a;
  std::filesystem::path b;
};

errors::Result<RenamePlan> plan_rename(const state::AppState& state, const std::string& repo_name,
                                       const std::string& new_name);

// The main worktree's folder first, then every linked worktree's, each only when it is a folder.
errors::Result<std::vector<std::filesystem::path>> existing_worktree_paths(const std::filesystem::path& repo);

// The folder beside `to` that a case-only rename passes through: <name>.km-rename-<pid>.
std::filesystem::path case_rename_temp(const std::filesystem::path& to);

// Moves the folder (never over an existing entry), retrying access-denied, busy and not-empty
// failures until the deadline; repo_rename_blocked {from, cause}.
errors::Result<void> rename_with_retries(const std::filesystem::path& from, const std::filesystem::path& to,
                                         bool case_only, std::chrono::steady_clock::time_point deadline,
                                         const std::vector<std::uint64_t>& pauses);

// With rewrite false runs `git worktree repair` over the pairs' second paths; with rewrite true
// rewrites the link files itself (each through a temporary file and a rename).
errors::Result<void> repair_worktree_links(const std::filesystem::path& repo, const std::vector<WorktreePair>& pairs,
                                           bool rewrite);

// Moves back what is still under the new names (and a folder left under a case-only temporary
// name), then repairs the links against the old clone path; answers the repair warnings.
errors::Result<std::vector<std::string>> roll_back(const RenamePlan& plan, const RenameRetry& retry);

// Whether the path exists under exactly this last component (not only under another case).
bool exists_with_exact_name(const std::filesystem::path& path);

// The path as git writes it in link files: '/' separators, no "//?/" prefix.
std::string git_path_text(const std::filesystem::path& path);

// Test hook: called before every folder move; a non-zero answer fails that move with this errno.
void set_move_fault_for_tests(std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> fault);

}  // namespace repo_rename
