/*
 * Turns one manifest entry into a worktree record through a chain of checks: the manifest lookup,
 * the folders on disk, the clone's own worktree list, then the inspection. The first check that
 * does not pass ends the call with nullopt, so the result alone does not tell the cases apart.
 */
#include "core/workflows/repo_status.h"

#include <algorithm>

#include "core/listing/inspect.h"
#include "core/logging.h"
#include "core/paths/fs.h"
#include "core/repos/rename/rename.h"
#include "core/text/unicode.h"
#include "core/workflows/folders.h"

namespace workflows {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "korvane_manager_lib::workflows";

std::string shown(const fs::path& p) { return text::utf8_lossy(p.native()); }
}  // namespace

std::optional<listing::WorktreeInfo> workflow_repo_status(const LoadedWorkflow& workflow, std::string_view dir) {
  const auto& repos = workflow.manifest.repos;
  const auto entry = std::ranges::find(repos, dir, &WorkflowRepoEntry::dir);
  if (entry == repos.end()) return std::nullopt;
  const fs::path worktree = workflow.path / entry->dir;
  std::error_code ec;
  // With the error_code overload, a folder that cannot be examined counts as absent instead of
  // throwing.
  if (!fs::is_directory(worktree, ec) || !has_dot_git(entry->main_repo_path)) return std::nullopt;
  auto listed = repo_rename::existing_worktree_paths(entry->main_repo_path);
  if (!listed) {
    logging::warn(kTarget, "get_workflow_repo_status: worktree_paths of " + shown(entry->main_repo_path) +
                               " failed: " + errors::fmt_core_error(listed.error()));
    return std::nullopt;
  }
  // A folder can exist here without belonging to this clone, so it must appear in the clone's list
  // before it is inspected.
  if (std::ranges::none_of(*listed, [&worktree](const fs::path& p) { return paths::same_path(p, worktree); }))
    return std::nullopt;
  // The last argument is true when the entry's folder is the main clone itself.
  auto info = listing::inspect_worktree(entry->name, entry->main_repo_path, worktree,
                                        paths::same_path(worktree, entry->main_repo_path));
  if (!info) {
    logging::warn(kTarget, "get_workflow_repo_status: inspect of " + shown(worktree) +
                               " failed: " + errors::fmt_core_error(info.error()));
    return std::nullopt;
  }
  return std::move(*info);
}

}  // namespace workflows
