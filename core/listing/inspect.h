// Inspection of one worktree for the listings: branch, upstream, last commit, ahead/behind, dirty
// counts, and the tests for a worktree left half-initialised by an interrupted `git worktree add`.
// Everything here blocks; callers run it on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/engine/git_ops.h"
#include "core/errors.h"
#include "core/listing/records.h"
#include "core/listing/status.h"

struct git_repository;

namespace listing {

// Full inspection: the light record plus ahead, behind and the dirty counts.
errors::Result<WorktreeInfo> inspect_worktree(const std::string& repo_name, const std::filesystem::path& repo_path,
                                              const std::filesystem::path& worktree_path, bool is_main,
                                              const StatusOptions& status = {});

// Everything but ahead, behind and dirty (left at 0).
errors::Result<WorktreeInfo> inspect_worktree_light(const std::string& repo_name,
                                                    const std::filesystem::path& repo_path,
                                                    const std::filesystem::path& worktree_path, bool is_main);

// Ahead/behind of the checked-out branch against its upstream (or origin/<branch>); 0/0 when
// anything is missing.
engine::git_ops::AheadBehind head_info(git_repository& repo);

// The git directory of a worktree: its .git folder, or the folder its .git file names (a relative
// gitdir is taken relative to the worktree folder).
errors::Result<std::filesystem::path> resolve_git_dir(const std::filesystem::path& worktree);

bool is_half_initialized(const std::filesystem::path& worktree);
// Half-initialised and untouched for 300 seconds (the newer of `locked` and `index.lock`).
errors::Result<bool> is_stale_half_initialized(const std::filesystem::path& worktree);

}  // namespace listing
