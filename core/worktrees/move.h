// Renaming a worktree's folder inside its parent by `git worktree move`, so that git's records of
// the worktree follow the folder; Tralvex is asked to let go of the folder first.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/tralvex/release.h"

namespace worktrees {

// The request's own checks: the new path ends in a valid folder name and keeps the old parent
// folder. invalid_folder_name otherwise.
errors::Result<void> validate_worktree_move(const std::filesystem::path& old_dest, const std::filesystem::path& new_dest);

// The waits between attempts while the folder is in use; three attempts in all.
inline constexpr std::chrono::milliseconds kMoveRetryWaits[] = {std::chrono::milliseconds(500),
                                                                std::chrono::milliseconds(1000)};

// worktree_busy or worktree_synced_by_tralvex {old} when the folder stays in use, git_failed
// {"worktree move", stderr} for any other refusal, io {"spawn git worktree move"} without git.
errors::Result<void> git_worktree_move(const std::filesystem::path& repo, const std::filesystem::path& old_dest,
                                       const std::filesystem::path& new_dest,
                                       const std::optional<tralvex_release::TralvexConfig>& tralvex);

}  // namespace worktrees
