// The plan of one worktree creation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/engine/branch_action.h"
#include "core/json/strict.h"

namespace worktrees {

struct ApplyPlan {
  std::filesystem::path repo_path;
  std::string repo_name;
  engine::BranchAction branch_action;
  bool fetch_first = false;
  std::filesystem::path worktree_root;
  std::string worktree_alias;
  std::filesystem::path work_root;
  std::optional<engine::DivergenceResolution> divergence_resolution;
  bool operator==(const ApplyPlan&) const = default;
};

json_strict::Decoded<engine::BranchAction> read_branch_action(const json_strict::Node& node);
// An object (unknown keys ignored, a key twice refused) or an array of the fields in order; the
// array may stop after the seventh field.
json_strict::Decoded<ApplyPlan> read_apply_plan(const json_strict::Node& node);

}  // namespace worktrees
