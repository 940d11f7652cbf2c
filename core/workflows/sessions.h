// The Claude Code sessions of a workflow folder, each given to the first repository (in manifest
// order) whose worktree folder holds its working folder, or to the workflow itself.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/sessions/types.h"
#include "core/workflows/manifest.h"

namespace workflows {

struct WorkflowSessions {
  std::vector<sessions::SessionSummary> root;
  std::map<std::string, std::vector<sessions::SessionSummary>> by_repo;  // by `dir`, byte order
};

// The sessions keep the provider's order within every group.
WorkflowSessions group_sessions(const LoadedWorkflow& workflow, std::vector<sessions::SessionSummary> rows);

// {"root": [...], "by_repo": {"<dir>": [...]}}.
std::string sessions_json(const WorkflowSessions& grouped);

}  // namespace workflows
