// Brings the branch of one worktree up to date with its upstream (rebase, fast-forward, merge or a
// hard reset to the remote), carrying or discarding uncommitted changes first. Every outcome leaves
// each uncommitted change in the working tree or in a stash the events and the outcome name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/json/strict.h"
#include "core/worktrees/steps.h"

namespace worktrees {

enum class UpdateStrategy : std::uint8_t { Rebase, FastForwardOnly, Merge, ResetHardToRemote };
enum class DirtyHandling : std::uint8_t { StashAndPop, Discard };

std::string_view strategy_name(UpdateStrategy s);  // "fast_forward_only"

struct UpdateBranchPlan {
  std::filesystem::path worktree_path;
  std::string repo_name;
  std::string branch;
  std::string upstream;
  UpdateStrategy strategy = UpdateStrategy::Rebase;
  std::optional<DirtyHandling> dirty;
};

json_strict::Decoded<UpdateBranchPlan> read_update_branch_plan(const json_strict::Node& node);

inline constexpr std::string_view kUpdateStashMessage = "korvane-manager-update";

// The blocking job. Handled failures end with a "failed" or "stash_pop_conflict" outcome and
// answer success; an error is answered only outside the handled steps.
errors::Result<void> run_update_branch(const UpdateBranchPlan& plan, StepReporter& reporter);

}  // namespace worktrees
