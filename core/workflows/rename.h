// Renaming a workflow changes its display name only: the slug, the folder and everything else in
// workflow.json stay as they are.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace workflows {

inline constexpr std::size_t kMaxWorkflowNameChars = 50;

// The name without surrounding Unicode white space; io {"validate the workflow name", "must have
// between 1 and 50 characters"} unless it holds 1 to 50 code points.
errors::Result<std::string> validate_workflow_name(std::string_view name);

// Loads the workflow of `slug` and writes its manifest back with `name` (already validated).
errors::Result<void> rename_workflow(const std::filesystem::path& workflows_root, std::string_view slug,
                                     std::string name);

}  // namespace workflows
