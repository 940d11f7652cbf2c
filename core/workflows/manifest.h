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

#include "core/errors.h"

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
};

inline constexpr std::uint32_t kManifestSchemaVersion = 1;
inline constexpr std::string_view kManifestFile = "workflow.json";

// Nothing, or the reason: the text is exactly one plain folder name ('/' and '\' separate; no
// drive, root, "." or "..").
std::optional<std::string> validate_single_folder_name(std::string_view text);

// The folder's workflow.json; every failure is workflow_manifest_invalid {file, cause}.
errors::Result<WorkflowManifest> read_workflow_manifest(const std::filesystem::path& folder);
// The same, and its slug must equal the folder name byte for byte.
errors::Result<WorkflowManifest> read_manifest_for_folder(const std::filesystem::path& folder,
                                                          std::string_view folder_name);
// The file's pretty form (two-space indent, keys in field order, no final newline); an error text
// when a path is not UTF-8.
std::expected<std::string, std::string> serialize_manifest(const WorkflowManifest& manifest);
// Writes workflow.json atomically with a ".bak" copy of the old file.
errors::Result<void> write_workflow_manifest(const std::filesystem::path& folder, const WorkflowManifest& manifest);

struct ScannedWorkflow {
  std::string slug;
  std::filesystem::path path;
  WorkflowManifest manifest;
};
struct InvalidWorkflow {
  std::string dir_name;
  errors::CoreError error;
};
struct WorkflowScan {
  std::filesystem::path root;
  std::vector<ScannedWorkflow> workflows;  // newest created_at first, then by slug
  std::vector<InvalidWorkflow> invalid;    // by folder name
};
// Every folder of root holding a workflow.json; never fails (an unreadable root gives nothing).
WorkflowScan scan_workflows(const std::filesystem::path& root);

// Whether the folder holds a ".git" entry, file or folder.
bool has_dot_git(const std::filesystem::path& folder);

}  // namespace workflows
