// Whether a folder is really a worktree (the top of its work tree) of a given repository.
#pragma once

#include <filesystem>
#include <optional>

#include "core/errors.h"
#include "core/git/libgit2.h"

namespace listing {

// The worktree's canonical path, or not_a_worktree_of_repo {repo, path} (the paths as given) for
// every reason: missing folder, a folder inside a worktree, a bare repository, another repository.
errors::Result<std::filesystem::path> ensure_worktree_of_repo(const std::filesystem::path& repo_path,
                                                              const std::filesystem::path& worktree_path);

// The canonical common git folder of the repository; none when it cannot be opened.
std::optional<std::filesystem::path> common_dir_of(const std::filesystem::path& repo_path);

// A worktree checked and opened once: its canonical path and its repository, for the reads that follow.
struct MemberWorktree {
  std::filesystem::path path;
  git::Repository repo;
};

// The worktree of the repository whose common folder is `repo_common` (as common_dir_of answers it);
// none for every reason ensure_worktree_of_repo refuses.
std::optional<MemberWorktree> open_member(const std::filesystem::path& repo_common,
                                          const std::filesystem::path& worktree_path);

}  // namespace listing
