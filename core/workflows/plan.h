// The plans the workflow tasks pass to the engine: one workflow to create and its repositories.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/branch_action.h"

namespace workflows {

// "mode": "create": a worktree made in the workflow folder on a new or an existing branch.
struct RepoModeCreate {
  engine::BranchAction branch_action;
  bool fetch_first = false;
  std::optional<engine::DivergenceResolution> divergence_resolution;
  bool operator==(const RepoModeCreate&) const = default;
};
// "mode": "move_existing": a worktree of the repository moved into the workflow folder.
struct RepoModeMoveExisting {
  std::filesystem::path current_path;
  std::string branch;
  bool operator==(const RepoModeMoveExisting&) const = default;
};
using WorkflowRepoMode = std::variant<RepoModeCreate, RepoModeMoveExisting>;

struct WorkflowRepoPlan {
  std::string repo_name;
  std::filesystem::path main_repo_path;
  std::optional<std::string> dir;  // absent or empty: repo_name
  WorkflowRepoMode mode;
  bool operator==(const WorkflowRepoPlan&) const = default;
};

struct WorkflowCreatePlan {
  std::string name;
  std::string slug;
  std::string type_id;
  std::string type_name;
  std::string context;
  std::filesystem::path workflows_root;
  std::filesystem::path work_root;
  std::vector<WorkflowRepoPlan> repos;
  bool operator==(const WorkflowCreatePlan&) const = default;
};

}  // namespace workflows
