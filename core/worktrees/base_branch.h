// From a plan's choice of branch to the one `git worktree add` argument list: the divergence
// decision against origin, the case-twin guard, and the hints shown when the worktree step fails.
// Every name is taken relative to origin.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/worktrees/create_plan.h"

namespace worktrees {

struct BranchComparison {
  std::uint32_t ahead = 0;   // commits on the local branch that <remote>/<name> lacks
  std::uint32_t behind = 0;  // the reverse
  bool local_exists = false;
  bool remote_exists = false;
  bool operator==(const BranchComparison&) const = default;
};

// The branch, base and start-point names of the plan pass git's name rules (checked before any
// git process starts); check_failed otherwise.
errors::Result<void> check_plan_names(const ApplyPlan& plan);

errors::Result<void> guard_case_twins(const ApplyPlan& plan);
// The git arguments (without -C and the folder) that create the worktree at `dest`.
errors::Result<std::vector<std::string>> resolve_base_branch(const ApplyPlan& plan, const std::filesystem::path& dest);

errors::Result<BranchComparison> compare_with_remote(const std::filesystem::path& repo, std::string_view name,
                                                     std::string_view remote = "origin");
// branch_already_exists when a worktree of the repository has the branch checked out.
errors::Result<void> ensure_branch_not_checked_out(const std::filesystem::path& repo, std::string_view branch);

// The command shown when the worktree step starts.
std::string describe_worktree_add(const ApplyPlan& plan, const std::filesystem::path& dest);
// The Spanish hint for an error of the worktree step, if one applies.
std::optional<std::string> explain_worktree_add_failure(const errors::CoreError& error);

}  // namespace worktrees
