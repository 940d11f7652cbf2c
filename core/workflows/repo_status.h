// The status of one repository's worktree inside a workflow, in the form the worktree listings use.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/errors.h"
#include "core/listing/records.h"
#include "core/workflows/manifest.h"

namespace workflows {

// The WorktreeInfo of the manifest repository whose dir is `dir` (bytes compared); none when there
// is no such repository, its folder or main clone is missing, the folder is not a worktree of that
// clone, or listing or inspecting fails (the last two logged). Blocking.
std::optional<listing::WorktreeInfo> workflow_repo_status(const LoadedWorkflow& workflow, std::string_view dir);

}  // namespace workflows
