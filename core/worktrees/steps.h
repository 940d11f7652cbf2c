// What the git tasks that change a worktree holding uncommitted work (branch update, sync from
// base) share besides their step events: the restore of the task's own stash after a failed step
// and the checks that a conflicted task's worktree is still where it left it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/errors.h"
#include "core/worktrees/step_events.h"

namespace worktrees {

// After a failed step: pops the task's stash back. On success its lines are step_logs of idx; on
// failure one step_log and a warning name the stash that stays saved. Answers whether it came back.
bool restore_stash(StepReporter& reporter, const std::filesystem::path& worktree, std::size_t idx,
                   std::string_view sha, std::string_view task);

// A full hexadecimal object id (40 or 64 digits).
bool full_hex_id(std::string_view id);
// check_failed {label, id} unless the id is full hexadecimal and `rev-parse --verify <id>^{commit}`
// accepts it in the worktree.
errors::Result<void> check_commit_id(const std::filesystem::path& worktree, std::string_view label,
                                     std::string_view id);
// check_failed unless HEAD is exactly `expected` (where the conflicted task left the worktree).
errors::Result<void> check_head_at(const std::filesystem::path& worktree, std::string_view expected);

}  // namespace worktrees
