// The blocking steps of the repository rename task: moving the folders, recording the new name in
// state.yaml, undoing the move, and rewriting the workflow manifests that name the repository.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/errors.h"
#include "core/repos/rename/rename.h"

namespace app {

using LineSink = std::function<void(std::string_view line)>;
// Asks the sibling application to release these folders; its answer is not checked.
using ReleaseTargets = std::function<void(const std::vector<std::filesystem::path>& folders, const LineSink& line)>;

struct AffectedWorkflow {
  std::string slug;
  std::filesystem::path folder;
};

// Whether a manifest entry names the repository: by its name, or by a main path that names the same
// folder as the clone (either within the other, ASCII case ignored).
bool names_repo(const std::string& entry_name, const std::filesystem::path& entry_path, const std::string& repo_name,
                const std::filesystem::path& repo_path);

// The workflows under <root>/workflows whose manifests name the repository, sorted by slug.
std::vector<AffectedWorkflow> affected_workflows(const std::filesystem::path& work_root, const std::string& repo_name,
                                                 const std::filesystem::path& repo_path);

struct MovedFolders {
  repo_rename::RenamePlan plan;
  std::vector<std::filesystem::path> released;  // sync targets released before the move
};

// Plans again from state.yaml, releases the sync targets, moves the clone and its worktrees folder
// and repairs the links; undoes the move when the repair fails.
errors::Result<MovedFolders> move_repo_folders(const std::filesystem::path& state_path, const std::string& repo_name,
                                               const std::string& new_name, const ReleaseTargets& release,
                                               const LineSink& line);

// Records the new name and path; fails with repo_not_found when the entry is gone.
errors::Result<void> persist_repo_rename(const std::filesystem::path& state_path, const repo_rename::RenamePlan& plan,
                                         bool link_sessions);

errors::Result<std::vector<std::string>> roll_back_repo_rename(const repo_rename::RenamePlan& plan);

struct ManifestFailure {
  std::string slug;
  std::string error;
};
struct ManifestsRewritten {
  std::vector<std::string> rewritten;
  std::vector<ManifestFailure> failed;
};
ManifestsRewritten rewrite_workflow_manifests(const std::vector<AffectedWorkflow>& workflows,
                                              const repo_rename::RenamePlan& plan);

// The completed task's outcome; null when a path is not UTF-8 text.
nlohmann::json rename_outcome(const repo_rename::RenamePlan& plan, const ManifestsRewritten& manifests,
                              bool sessions_linked);

// "sync targets released for the rename and not registered again: <folders>" (empty without any).
std::string unregistered_targets_line(const std::vector<std::filesystem::path>& released);

}  // namespace app
