// What would be lost if a workflow went away: per repository of its manifest, whether the worktree
// folder exists and how many files are modified, staged and untracked, read through libgit2 with
// the repositories examined in parallel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/listing/records.h"
#include "core/listing/status.h"
#include "core/workflows/manifest.h"

namespace workflows::remove {

struct RepoDirtySummary {
  std::string repo_name;
  std::string dir;
  std::string branch;
  bool created = false;
  std::optional<listing::DirtyStats> dirty;  // none: missing, or not readable as a repository
  bool worktree_missing = false;
  bool operator==(const RepoDirtySummary&) const = default;
};

// The agent policy files that the policy override hides in the opened worktree (deletions of these
// are not counted): policy_overrides::inspect_worktree_policy.
std::set<std::string> hidden_policy_files(git_repository& repo);

// One row per entry, in entry order; never fails. `hidden_files` replaces hidden_policy_files (tests).
std::vector<RepoDirtySummary> dirty_summary(const std::filesystem::path& workflow_folder,
                                            const std::vector<WorkflowRepoEntry>& entries,
                                            const listing::HiddenFilesProbe& hidden_files = {});

// {"repos": [{"repo_name", "dir", "branch", "created", "dirty" (counts or null), "worktree_missing"}...],
// "docs_files"}
nlohmann::ordered_json dirty_summary_json(const std::vector<RepoDirtySummary>& rows, std::uint64_t docs_files);

}  // namespace workflows::remove
