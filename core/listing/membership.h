// Whether a folder is really a worktree (the top of its work tree) of a given repository.
#pragma once

#include <filesystem>

#include "core/errors.h"

namespace listing {

// The worktree's canonical path, or not_a_worktree_of_repo {repo, path} (the paths as given) for
// every reason: missing folder, a folder inside a worktree, a bare repository, another repository.
errors::Result<std::filesystem::path> ensure_worktree_of_repo(const std::filesystem::path& repo_path,
                                                              const std::filesystem::path& worktree_path);

}  // namespace listing
