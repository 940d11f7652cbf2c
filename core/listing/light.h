// The light worktree listing of one repository: what libgit2 answers without touching the working
// files (branch, upstream, last commit, half-initialised mark). No git process is started.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/errors.h"
#include "core/listing/records.h"

namespace listing {

// Main worktree first (when its folder exists), then the linked worktrees by alias in ascending byte
// order. A linked worktree whose folder is gone, one that cannot be inspected and one whose path is
// not valid UTF-8 are left out with a warning. Inspections run in parallel, each on its own
// repository handle. Ahead, behind and dirty stay 0. Blocking.
errors::Result<std::vector<WorktreeInfo>> list_worktrees_light(const std::string& repo_name,
                                                               const std::filesystem::path& repo_path);

// The entry without ahead, behind and dirty: "repo_name", "repo_path", "alias", "path", "is_main",
// "branch", "upstream_full", "upstream_short", "upstream_inferred", "last_commit", "half_initialized".
std::expected<nlohmann::ordered_json, std::string> light_to_json(const WorktreeInfo& entry);

}  // namespace listing
