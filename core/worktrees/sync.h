// Puts a worktree on the current state of its base branch on the remote: stash the uncommitted
// changes, fetch the base, reset hard to the fetched branch, restore the stash. Every end names the
// stash that still holds the user's changes and the commit the reset left.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/worktrees/steps.h"

namespace worktrees {

inline constexpr std::string_view kSyncStashMessage = "korvane-manager-sync";

struct SyncRequest {
  std::filesystem::path worktree_path;
  std::string base_branch;  // with or without "<remote>/" in front
  std::string remote;
};

// The blocking job. Handled ends are outcomes (completed, failed, stash_pop_conflict,
// worktree_incomplete, index_locked) and answer success.
errors::Result<void> run_sync_from_base(const SyncRequest& request, StepReporter& reporter);

}  // namespace worktrees
