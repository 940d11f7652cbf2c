// The repository side of a clean: which worktrees are considered, their names, and which of one
// worktree's candidates a repository clean deletes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/clean/candidates.h"
#include "core/errors.h"
#include "core/state/app_state.h"

namespace repo_clean {

struct RepoWorktree {
  std::filesystem::path path;
  bool is_main = false;
  bool operator==(const RepoWorktree&) const = default;
};

// Exact, case-sensitive matching on whole paths ("\" read as "/"); always_delete only admits, in the
// main worktree, a candidate that is not known build output.
std::vector<std::string> select_for_clean(const std::vector<::clean::CleanCandidate>& candidates, bool is_main,
                                          const state::CleanRules& rules);

// The main worktree first (when its folder exists), then the linked worktrees whose folders exist.
errors::Result<std::vector<RepoWorktree>> list_repo_worktrees(const std::filesystem::path& repo);

// The repository's name for the main worktree; else the folder's name, "" when it is not valid text.
std::string worktree_alias(const std::filesystem::path& worktree, bool is_main, std::string_view repo_name);

}  // namespace repo_clean
