// workflow.json: the record of one workflow folder, its reader, its atomic writer and the scan of
// the workflows root.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/errors.h"
#include "core/workflows/plan.h"

namespace workflows {

enum class WorkflowStatus : std::uint8_t { Creating, Ready };
enum class WorkflowRepoOrigin : std::uint8_t { Created, Moved };

// One repository of a workflow manifest.
struct WorkflowRepoEntry {
  std::string name;
  std::filesystem::path main_repo_path;
  std::string dir;
  std::string branch;
  std::string base_branch;
  bool created = false;
  WorkflowRepoOrigin origin = WorkflowRepoOrigin::Created;
  bool operator==(const WorkflowRepoEntry&) const = default;
};

struct WorkflowTralvexFlags {
  bool root_registered = false;
  std::optional<std::string> root_target_id;
  bool root_context_missing = false;
  bool worktrees_registered = false;
  bool operator==(const WorkflowTralvexFlags&) const = default;
};

struct WorkflowManifest {
  std::uint32_t schema_version = 1;
  std::string name;
  std::string slug;
  std::string type_id;
  std::string type_name;
  std::string context;
  std::string created_at;
  std::string created_by;
  WorkflowStatus status = WorkflowStatus::Creating;
  std::string docs_dir;
  std::vector<WorkflowRepoEntry> repos;
  WorkflowTralvexFlags tralvex;
  bool operator==(const WorkflowManifest&) const = default;

  // The manifest as a generic JSON value (keys in name order); the JSON writer's error for a path
  // that is not UTF-8.
  std::expected<nlohmann::json, std::string> to_value() const;
};

std::string_view status_name(WorkflowStatus status);  // "creating", "ready"
std::string_view origin_name(WorkflowRepoOrigin origin);  // "created", "moved"
// Append the entry "status":"<name>" or "origin":"<name>" to a compact JSON answer being written.
void write_status_entry(std::string& out, WorkflowStatus status);
void write_origin_entry(std::string& out, WorkflowRepoOrigin origin);

// Still owed to Tralvex: the worktrees when the root is settled (registered or its context
// unknown), everything otherwise.
bool tralvex_pending(const WorkflowTralvexFlags& flags);

// The creator written into every new manifest.
inline constexpr std::string_view kCreatedBy = "korvane-manager/" KORVANE_VERSION;

namespace create {
// The manifest entry of one planned repository.
WorkflowRepoEntry repo_entry_from_plan(const WorkflowRepoPlan& plan);
}  // namespace create

inline constexpr std::uint32_t kManifestSchemaVersion = 1;
inline constexpr std::string_view kManifestFile = "workflow.json";

// The folder's workflow.json; every failure is workflow_manifest_invalid {file, cause}.
errors::Result<WorkflowManifest> read_workflow_manifest(const std::filesystem::path& folder);
// The same, and its slug must equal the folder name byte for byte.
errors::Result<WorkflowManifest> read_manifest_for_folder(const std::filesystem::path& folder,
                                                          std::string_view folder_name);
// The file's pretty form (two-space indent, keys in field order, no final newline); an error text
// when a path is not UTF-8.
std::expected<std::string, std::string> serialize_manifest(const WorkflowManifest& manifest);
// The same members as compact JSON, as the commands answer a manifest.
std::expected<std::string, std::string> manifest_json(const WorkflowManifest& manifest);
// Writes workflow.json atomically with a ".bak" copy of the old file.
errors::Result<void> write_workflow_manifest(const std::filesystem::path& folder, const WorkflowManifest& manifest);

struct WorkflowRepoSummary {
  std::string name;
  std::string dir;
  std::string branch;
  bool operator==(const WorkflowRepoSummary&) const = default;
};
struct WorkflowSummary {
  std::string slug;
  std::string name;
  std::string type_id;
  std::string type_name;
  std::string context;
  std::filesystem::path path;
  std::string created_at;
  std::vector<WorkflowRepoSummary> repos;
  WorkflowStatus status = WorkflowStatus::Creating;
  bool tralvex_pending = true;
  std::uint64_t session_count = 0;                     // filled in by the workflow list
  std::optional<std::int64_t> last_session_activity;  // Unix seconds, filled in by the workflow list
};
struct InvalidWorkflow {
  std::string dir_name;
  errors::CoreError error;
};
struct WorkflowScan {
  std::filesystem::path root;
  std::vector<WorkflowSummary> workflows;  // newest created_at first, then by slug
  std::vector<InvalidWorkflow> invalid;    // by folder name
};
// Every folder of root holding a workflow.json; never fails (an unreadable root gives nothing).
WorkflowScan scan_workflows(const std::filesystem::path& root);

struct LoadedWorkflow {
  std::filesystem::path path;
  WorkflowManifest manifest;
};
// The workflow of a valid slug: workflow_slug_invalid, workflow_not_found {slug} when its folder holds
// no regular workflow.json, or the reader's errors.
errors::Result<LoadedWorkflow> load_workflow(const std::filesystem::path& root, std::string_view slug);

}  // namespace workflows
