/*
 * Brings a repository's exclude block in line with the packs and its own entries. The boot pass
 * reads the registered names and awaits reconcile_repo_excludes for one after the other; that
 * coroutine looks up the path, takes the lock for it and runs reconcile_registered_repo_excludes
 * as blocking work. The state is read again under the lock, so entries changed during the wait are
 * the ones applied.
 */
#include "desktop/repos/exclude_reconcile.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <vector>

#include "core/configurators/packs.h"
#include "core/logging.h"
#include "core/state/storage.h"
#include "desktop/host/locks.h"
#include "desktop/host/logging.h"
#include "desktop/repos/config_packs_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// False for any stat failure, an unreachable parent folder as well as a missing one. Links are
// followed, so a dangling link counts as missing.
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
  const config_packs::LoadedPacks packs = config_packs::load_packs(packs_dir);
  // A broken pack may be the one that lists this repository's excludes, and merging without it
  // would drop them from the block. One broken file therefore freezes every repository.
  if (!packs.broken.empty()) {
    logging::warn(kLogTarget,
                  prefix + std::to_string(packs.broken.size()) + " broken pack(s); excludes frozen until resolved");
    return ExcludeOutcome::Unchanged;
  }
  // Without packs the merge holds only custom entries and would replace whatever the old block
  // lists. One valid pack is enough to go on, whether or not the notice was seen.
  if (packs.packs.empty() && !loaded->config_packs_migration_seen) {
    logging::debug(kLogTarget, prefix + "no packs and migration notice not seen; preserving existing excludes");
    return ExcludeOutcome::Unchanged;
  }
  // A named empty list lets builtin bind by reference in both cases below, without copying the
  // group's excludes.
  static const std::vector<std::string> kNone;
  const auto groups = config_packs::group_by_registered_repo(packs.packs, loaded->repos);
  auto group = groups.find(name);
  const auto& builtin = group == groups.end() ? kNone : group->second.excludes;
  // Pack entries come first and repeats are dropped: out/, x/ from a pack with custom x/, mine/
  // give out/, x/, mine/.
  return excludes::reconcile_exclude_block(
      repo->path, excludes::effective_entries(builtin, repo->hidden_builtin_excludes, repo->custom_excludes));
}

// The name is taken by value so that it lives in the coroutine frame across the suspensions; app
// is a reference and must outlive the task.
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
  // The lock depends on the path, which is why the path is looked up before the reconcile itself.
  // repo_lock is declared before guard, so the guard is released first.
  auto repo_lock = locks->lock_for(**found);
  auto guard = co_await repo_lock->lock();
  auto joined = co_await app.runtime().blocking(
      [&] { return reconcile_registered_repo_excludes(*state_file, *packs_dir, name); });
  // Two levels can fail: joined when the blocking call itself did not complete, *joined when the
  // reconcile returned an error.
  if (!joined)
    logging::warn(kLogTarget, "excludes reconcile of " + name + ": join failed: " + joined.error().text);
  else if (!*joined)
    logging::warn(kLogTarget, "excludes reconcile of " + name + " failed: " + errors::fmt_core_error(joined->error()));
}

// The given file supplies only the names; each reconcile finds the state through
// state_yaml_location, so both must be the same file for the names to be found.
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
  // Each reconcile logs its own problems and returns normally, so one failing repository does not
  // stop the ones after it.
  for (auto& name : names) co_await reconcile_repo_excludes(app, std::move(name));
}

}  // namespace app
