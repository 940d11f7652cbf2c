/*
 * Turns a repository name into its path by loading the saved state on each call and scanning the
 * active entries, where the first exact match wins.
 */
#include "desktop/lib/active_repo.h"

#include "core/state/storage.h"

namespace app {

errors::Result<std::filesystem::path> find_active_repo(std::string_view name) {
  auto loaded = state::load_app_state();
  if (!loaded) return errors::fail(std::move(loaded.error()));
  // The path is returned by value, so the caller keeps nothing that depends on the loaded state.
  for (const state::RepoEntry* repo : state::active_repos(*loaded))
    if (repo->name == name) return repo->path;
  return errors::fail(errors::Io{.context = "find enabled repo " + std::string(name) + " in state.yaml",
                                 .cause = "repo no registrado o deshabilitado"});
}

}  // namespace app
