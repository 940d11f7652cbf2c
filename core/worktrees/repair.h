// Finishing a worktree whose creation was interrupted, and deleting an index lock left behind by
// a git process that died.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/errors.h"

namespace worktrees {

// A half-initialised worktree: its index lock removed once stale, git's lock on it lifted, its index
// rebuilt from HEAD and its missing tracked files written; a file that differs from HEAD is kept as
// it is. Any other worktree is left alone.
errors::Result<void> repair_worktree(const std::filesystem::path& repo, const std::filesystem::path& worktree);

// Whether any git process runs on the machine.
errors::Result<bool> git_process_running();

inline constexpr std::int64_t kLockQuietSeconds = 60;      // younger: always refused
inline constexpr std::int64_t kLockAbandonedSeconds = 600;  // older: deleted without a process check

// Deletes `lock_path` when it is the index.lock of the repository's git folder (or below it) and
// plainly stale; git_lock_busy when it may still be in use.
errors::Result<void> clear_stale_git_lock(const std::filesystem::path& repo, const std::string& lock_path,
                                          const std::function<errors::Result<bool>()>& git_running = git_process_running);

}  // namespace worktrees
