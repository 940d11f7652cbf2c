#include "desktop/repos/exclude_reconcile.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <vector>

#include "core/logging.h"
#include "core/state/storage.h"
#include "desktop/host/locks.h"
#include "desktop/host/logging.h"
#include "desktop/repos/config_packs_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// What the configuration packs give the registered repositories.
struct PackExcludes {
  std::size_t broken = 0;  // pack files that could not be read or validated
  bool any_valid = false;
  std::map<std::string, std::vector<std::string>, std::less<>> by_repo;  // exclude entries per repository name
};

// Packs cannot be imported yet: the folder holds no valid pack and none is broken.
PackExcludes load_pack_excludes(const fs::path& /*packs_dir*/, const state::AppState& /*state*/) { return {}; }

bool metadata_readable(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

errors::Result<fs::path> registered_repo_path(const fs::path& state_file, const std::string& name) {
  auto loaded = state::read_state_file(state_file);
  if (!loaded) return errors::fail(std::move(loaded.error()));
  const state::RepoEntry* repo = state::find_repo(*loaded, name);
  if (!repo) return errors::fail(errors::RepoNotFound{.path = name, .cause = "repo not registered in state.yaml"});
  return repo->path;
}

errors::Result<excludes::ExcludeOutcome> reconcile_registered_repo_excludes(const fs::path& state_file,
                                                                            const fs::path& packs_dir,
                                                                            const std::string& name) {
  using excludes::ExcludeOutcome;
  auto loaded = state::read_state_file(state_file);
  if (!loaded) return errors::fail(std::move(loaded.error()));
  const state::RepoEntry* repo = state::find_repo(*loaded, name);
  if (!repo) return errors::fail(errors::RepoNotFound{.path = name, .cause = "repo not registered in state.yaml"});

  const std::string prefix = "excludes reconcile of " + name + ": ";
  if (!metadata_readable(repo->path)) {
    logging::debug(kLogTarget, prefix + "folder " + repo->path.string() + " does not exist; skipping");
    return ExcludeOutcome::Unchanged;
  }
  const PackExcludes packs = load_pack_excludes(packs_dir, *loaded);
  if (packs.broken > 0) {
    logging::warn(kLogTarget,
                  prefix + std::to_string(packs.broken) + " broken pack(s); excludes frozen until resolved");
    return ExcludeOutcome::Unchanged;
  }
  if (!packs.any_valid && !loaded->config_packs_migration_seen) {
    logging::debug(kLogTarget, prefix + "no packs and migration notice not seen; preserving existing excludes");
    return ExcludeOutcome::Unchanged;
  }
  static const std::vector<std::string> kNone;
  auto group = packs.by_repo.find(name);
  const auto& builtin = group == packs.by_repo.end() ? kNone : group->second;
  return excludes::reconcile_exclude_block(
      repo->path, excludes::effective_entries(builtin, repo->hidden_builtin_excludes, repo->custom_excludes));
}

rt::Task<void> reconcile_repo_excludes(App& app, std::string name) {
  auto state_file = state::state_yaml_location();
  auto packs_dir = config_packs_dir();
  if (!state_file || !packs_dir) co_return;

  auto found = co_await app.runtime().blocking([&]() -> std::optional<fs::path> {
    auto path = registered_repo_path(*state_file, name);
    return path ? std::optional<fs::path>(std::move(*path)) : std::nullopt;
  });
  if (!found || !*found) {
    logging::warn(kLogTarget, "excludes reconcile: repo " + name + " has no entry in state.yaml");
    co_return;
  }
  auto locks = app.state<RepoLocks>();
  if (!locks) {
    logging::warn(kLogTarget, "excludes reconcile of " + name + " failed: RepoLocks not registered");
    co_return;
  }
  auto repo_lock = locks->lock_for(**found);
  auto guard = co_await repo_lock->lock();
  auto joined = co_await app.runtime().blocking(
      [&] { return reconcile_registered_repo_excludes(*state_file, *packs_dir, name); });
  if (!joined)
    logging::warn(kLogTarget, "excludes reconcile of " + name + ": join failed: " + joined.error().text);
  else if (!*joined)
    logging::warn(kLogTarget, "excludes reconcile of " + name + " failed: " + errors::fmt_core_error(joined->error()));
}

rt::Task<void> excludes_boot_pass(App& app, fs::path state_file) {
  auto joined = co_await app.runtime().blocking([&] { return state::read_state_file(state_file); });
  if (!joined) {
    logging::warn(kLogTarget, "excludes boot pass: join failed: " + joined.error().text);
    co_return;
  }
  if (!*joined) {
    logging::warn(kLogTarget, "excludes boot pass: could not read the state: " + errors::fmt_core_error(joined->error()));
    co_return;
  }
  std::vector<std::string> names;
  for (const auto& repo : (*joined)->repos) names.push_back(repo.name);
  for (auto& name : names) co_await reconcile_repo_excludes(app, std::move(name));
}

}  // namespace app
