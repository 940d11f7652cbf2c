// Removal of one linked worktree, and on request its branch, as numbered steps with progress events:
// release of its Tralvex target, unlinking of the links inside it, `git worktree remove` with
// retries while a file is in use, when forced the deletion of what git left behind, and
// `git branch -D`. Only an existing folder that is a linked worktree of the repository (or a missing
// one, left to git) is touched: the main worktree, a plain folder, a link, another repository's
// worktree and a folder holding the work root are refused before anything changes. When the removal
// does not go through, every link taken out is made again with its exact text.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "core/errors.h"
#include "core/tralvex/release.h"
#include "core/worktrees/step_events.h"

namespace worktrees {

struct RemoveRequest {
  std::filesystem::path repo{};  // the repository's main worktree
  std::filesystem::path dest{};
  bool force = false;
  std::optional<std::string> branch{};  // deleted after the worktree
  std::optional<tralvex_release::TralvexConfig> tralvex{};
  // Never deleted by the forced recovery, nor any folder that holds it (besides the repository).
  std::optional<std::filesystem::path> work_root{};
};

// The branch deletion error (git's text when the branch could not be deleted), or the error of the
// removal: io, worktree_busy, worktree_synced_by_tralvex, git_failed or check_failed.
errors::Result<std::optional<std::string>> remove_worktree(const RemoveRequest& request, const StepSink& sink);

using LineSink = std::function<void(const std::string& line)>;

// The recovery deletion of a worktree folder that git left behind: up to five attempts, the
// read-only marks cleared between them, each retry announced through `log`. The last deletion error
// when the folder stays. Links are removed, never followed.
std::optional<std::error_code> delete_leftovers(const std::filesystem::path& dest, const LineSink& log);
// `git worktree prune` after a recovery; a failure is a warning (and a line when git ran).
void prune_after_recovery(const std::filesystem::path& repo, const LineSink& log);

}  // namespace worktrees
