// The git questions and actions of the workflow engine: is a folder the top of a worktree and on
// which branch, worktree prune, which worktree holds a branch, and a branch deletion that tolerates
// a branch already gone. Each starts git directly (no lock retry) with LC_ALL=C.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace workflows {

struct WorktreeRootCheck {
  enum class Kind : std::uint8_t { Matches, OtherBranch, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // OtherBranch: the branch found ("HEAD" when detached); Failed: the message
  bool operator==(const WorktreeRootCheck&) const = default;
};

// Whether `folder` is the top of a worktree with `expected_branch` checked out. A git that cannot
// start is an io error, never Failed, so that a PATH problem is not taken for a broken worktree.
errors::Result<WorktreeRootCheck> verify_worktree_root(const std::filesystem::path& folder,
                                                       std::string_view expected_branch);

// `git worktree prune`: io {"spawn git worktree prune", cause} or git_failed {"worktree prune", stderr}.
errors::Result<void> git_worktree_prune(const std::filesystem::path& repo);

// The first worktree (in `worktree list --porcelain` order, the repository folder itself left out)
// that has the branch checked out; none when git fails or none has it.
std::optional<std::filesystem::path> git_worktree_list(const std::filesystem::path& repo, std::string_view branch);

namespace remove {

// `git branch -D`: nothing when deleted or already gone, else a warning text. A name git would read
// as an option or refuse never reaches it.
std::optional<std::string> delete_branch(const std::filesystem::path& repo, std::string_view branch);

}  // namespace remove
}  // namespace workflows
