/*
 * Derives folders from the settings record and pairs them with new locations or display names.
 * Functions that need settings call load_app_state themselves and keep nothing between calls, so
 * callers wanting one consistent view should reuse a returned list. managed_roots feeds
 * session_remaps, and managed_roots_with_names feeds managed_root_name, where the order of the
 * list decides the answer.
 */
#include "desktop/workspace/work_root.h"

#include "core/logging.h"
#include "core/paths/lexical.h"
#include "core/platform/dirs.h"
#include "core/repos/destination.h"
#include "core/repos/rename/rename.h"
#include "core/state/storage.h"
#include "core/workflows/manifest.h"

namespace app {

namespace {
constexpr std::string_view kLogTarget = "korvane_manager_lib::workspace";
}  // namespace

std::optional<std::filesystem::path> data_dir() { return state::data_dir(); }

std::filesystem::path user_home_dir() {
  if (auto p = platform::dirs::user_home()) return *p;
  return "/home";
}

std::optional<std::filesystem::path> logs_dir() {
  auto d = data_dir();
  if (!d) return std::nullopt;
  return *d / "logs";
}

std::filesystem::path work_root() {
  auto st = state::load_app_state();
  if (!st) return {};
  return st->root;
}

// With no work root this is the relative path "workflows", not an empty one, so testing the result
// for emptiness does not reveal a missing root.
std::filesystem::path workflows_root() { return work_root() / "workflows"; }

errors::Result<std::filesystem::path> find_active_repo(std::string_view name) {
  auto st = state::load_app_state();
  if (!st) return errors::fail(std::move(st.error()));
  // The comparison is exact, including case: "App" does not find "app".
  for (const state::RepoEntry* repo : state::active_repos(*st))
    if (repo->name == name) return repo->path;
  return errors::fail(errors::io_error_msg("find enabled repo " + std::string(name) + " in state.yaml",
                                           "repo no registrado o deshabilitado"));
}

std::vector<std::pair<std::filesystem::path, std::filesystem::path>> managed_roots() {
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> out;
  auto st = state::load_app_state();
  if (!st) return out;
  const std::filesystem::path worktrees = st->root / "worktrees";
  // Goes over all registered repositories, not only the active ones, so the earlier folders of a
  // disabled one are still paired.
  for (const state::RepoEntry& repo : st->repos) {
    for (const auto& previous : repo.previous_paths) {
      out.emplace_back(previous, repo.path);
      // With root /w, a repository called name and the previous path /old/repo, this adds
      // /w/worktrees/repo to /w/worktrees/name. A previous path ending in a separator has an empty
      // filename; without the test it would map the whole worktrees folder to one repository.
      if (auto last = previous.filename(); !last.empty()) out.emplace_back(worktrees / last, worktrees / repo.name);
    }
  }
  return out;
}

std::vector<sessions::PathRemap> session_remaps(
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& roots) {
  std::vector<sessions::PathRemap> out;
  out.reserve(roots.size());
  for (const auto& [from, to] : roots) out.push_back({.from = from, .to = to});
  return out;
}

std::vector<sessions::PathRemap> session_remaps() { return session_remaps(managed_roots()); }

std::vector<std::pair<std::filesystem::path, std::string>> managed_roots_with_names() {
  std::vector<std::pair<std::filesystem::path, std::string>> out;
  auto st = state::load_app_state();
  if (!st) return out;
  for (const state::RepoEntry& repo : st->repos) {
    out.emplace_back(repo.path, repo.name);
    auto worktrees = repo_rename::existing_worktree_paths(repo.path);
    // One repository whose worktrees cannot be listed costs only its worktrees: its own folder is
    // already in the list, and the loop goes on.
    if (!worktrees) {
      logging::warn(kLogTarget, "managed_roots_with_names: worktrees of " + repo.path.string() +
                                    " failed: " + errors::fmt_core_error(worktrees.error()));
      continue;
    }
    for (const std::filesystem::path& wt : *worktrees) out.emplace_back(wt, repo.name);
  }
  for (const workflows::WorkflowSummary& wf : workflows::scan_workflows(st->root / "workflows").workflows)
    out.emplace_back(wf.path, wf.slug);
  return out;
}

std::optional<std::string> managed_root_name(const std::vector<std::pair<std::filesystem::path, std::string>>& roots,
                                             const std::filesystem::path& folder) {
  // The first match wins, not the deepest, so when folders are nested the earlier entry gives the
  // name.
  for (const auto& [root, name] : roots)
    if (paths::loose_is_within(folder, root)) return name;
  return std::nullopt;
}

bool is_same_repo_folder(const std::filesystem::path& target, const std::filesystem::path& record_folder) {
  // Only the record folder is converted, so target must already be in canonical form. A failed
  // conversion answers false.
  auto canonical = repo_destination::canonical_destination(record_folder);
  return canonical && *canonical == target;
}

}  // namespace app
