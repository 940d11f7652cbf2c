#include "desktop/workspace/work_root.h"

#include "core/platform/dirs.h"
#include "core/repo_destination.h"
#include "core/state/storage.h"

namespace app {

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

std::filesystem::path workflows_root() { return work_root() / "workflows"; }

errors::Result<std::filesystem::path> find_active_repo(std::string_view name) {
  auto st = state::load_app_state();
  if (!st) return errors::fail(std::move(st.error()));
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
  for (const state::RepoEntry& repo : st->repos) {
    for (const auto& previous : repo.previous_paths) {
      out.emplace_back(previous, repo.path);
      if (auto last = previous.filename(); !last.empty()) out.emplace_back(worktrees / last, worktrees / repo.name);
    }
  }
  return out;
}

bool is_same_repo_folder(const std::filesystem::path& target, const std::filesystem::path& record_folder) {
  auto canonical = repo_destination::canonical_destination(record_folder);
  return canonical && *canonical == target;
}

}  // namespace app
