// The workflow clean: every worktree of a workflow freed of what git ignores in it, under one guard
// built from the settings, reported as WorkflowCleanEvent; and the estimate of what it would free.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/clean/worktree_clean.h"
#include "core/errors.h"
#include "core/workflows/manifest.h"

namespace workflows::clean {

// Visits the manifest's repositories in order; a worktree that cannot be cleaned is reported with
// repo_failed and skipped, while a cancellation, a throttled and a stalled deletion end the run.
// Answers the bytes freed.
errors::Result<std::uint64_t> clean_workflow_space(const std::filesystem::path& workflow_folder,
                                                   const WorkflowManifest& manifest, const ::clean::EventSink& sink,
                                                   const ::clean::CancelCheck& cancel, bool force);

struct RepoCleanEstimate {
  std::string repo_name;
  std::string dir;
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
  bool operator==(const RepoCleanEstimate&) const = default;
};
struct WorkflowCleanEstimate {
  std::vector<RepoCleanEstimate> repos;
  std::uint64_t total_bytes = 0;
};

// Per repository the candidates the clean would handle (local-exclude ones stay and are left out);
// a worktree that is missing or cannot be estimated counts 0 (the latter logged). Sums saturate.
WorkflowCleanEstimate estimate_workflow_clean(const std::filesystem::path& workflow_folder,
                                              const WorkflowManifest& manifest);

// {"repos": [{"repo_name", "dir", "bytes", "entries"}...], "total_bytes"}
nlohmann::ordered_json to_json(const WorkflowCleanEstimate& estimate);

}  // namespace workflows::clean
