/*
 * Decides whether a repository may be registered at a folder and adds it to the settings file if
 * so. register_new_repo takes StateLock and sends register_cloned_repo to the blocking pool, which
 * runs check_repo_registration inside the file update, so the check and the append see the same
 * list. A repository already registered at that folder is a success that hands back the existing
 * entry, which makes a repeated registration harmless. Excludes are reconciled only after the lock
 * is released and the entry is known.
 */
#include "desktop/commands/repo_registration.h"

#include "core/repos/destination.h"
#include "core/repos/identity.h"
#include "core/state/storage.h"
#include "core/text/unicode.h"
#include "desktop/host/locks.h"
#include "desktop/host/reply.h"
#include "desktop/host/task_start.h"
#include "desktop/repos/exclude_reconcile.h"

namespace app {
namespace fs = std::filesystem;

namespace {

// An entry whose path cannot be made canonical never denotes the destination.
bool denotes(const state::RepoEntry& entry, const fs::path& canonical) {
  // Both sides are compared in canonical form, so two spellings of one folder count as the same
  // place.
  auto key = repo_destination::canonical_destination(entry.path);
  return key && *key == canonical;
}

}  // namespace

errors::Result<std::optional<state::RepoEntry>> check_repo_registration(const std::vector<state::RepoEntry>& repos,
                                                                        std::string_view name,
                                                                        const fs::path& destination,
                                                                        const std::optional<std::string>& origin_url) {
  auto canonical = repo_destination::canonical_destination(destination);
  if (!canonical) return errors::fail(std::move(canonical.error()));

  const std::string lowered = text::to_lower(name);
  for (const state::RepoEntry& entry : repos) {
    // Only the first entry with this name is looked at. With "App" registered at /a, asking for
    // "app" at /b fails, while "app" at /a passes on to the checks below.
    if (text::to_lower(entry.name) != lowered) continue;
    if (!denotes(entry, *canonical))
      return errors::fail(errors::RepoNameTaken{.name = std::string(name), .existing_path = entry.path});
    break;
  }

  if (origin_url) {
    const std::string identity = repo_identity::normalize_url(*origin_url);
    // An empty identity says nothing about the remote, so it must not match other repositories
    // that lack one too.
    if (!identity.empty()) {
      const auto index = repo_identity::index_registered_by_identity(repos);
      if (auto it = index.find(identity); it != index.end() && !denotes(*it->second, *canonical))
        return errors::fail(
            errors::RepoAlreadyManaged{.existing_name = it->second->name, .existing_path = it->second->path});
    }
  }

  // Reached only without a conflict. The destination may be registered under a different name, and
  // that entry is then returned with its own name.
  for (const state::RepoEntry& entry : repos)
    if (denotes(entry, *canonical)) return std::optional<state::RepoEntry>(entry);
  return std::optional<state::RepoEntry>();
}

errors::Result<state::RepoEntry> register_cloned_repo(const fs::path& state_file, const std::string& name,
                                                      const fs::path& destination, bool cleanup) {
  state::RepoEntry entry;
  auto written = state::update_state_file(state_file, [&](state::AppState& app_state) -> errors::Result<bool> {
    // The origin is read from the folder itself at this moment, not taken from the caller, so the
    // identity check uses what was really cloned.
    const std::optional<std::string> origin = repo_identity::read_origin_url(destination);
    auto existing = check_repo_registration(app_state.repos, name, destination, origin);
    if (!existing) {
      const errors::CoreError& e = existing.error();
      // Only these two conflicts remove the folder; after any other error it stays, even with
      // cleanup set.
      if (cleanup && (e.is<errors::RepoNameTaken>() || e.is<errors::RepoAlreadyManaged>()))
        repo_destination::cleanup_partial_clone(destination);
      return errors::fail(std::move(existing.error()));
    }
    if (*existing) {
      // Returning false reports that the settings did not change, while entry still carries the
      // result out of the lambda.
      entry = std::move(**existing);
      return false;
    }
    entry.name = name;
    entry.path = destination;
    app_state.repos.push_back(entry);
    return true;
  });
  if (!written) return errors::fail(std::move(written.error()));
  return entry;
}

rt::Task<errors::Result<state::RepoEntry>> register_new_repo(App& app, std::string name, fs::path destination,
                                                             bool cleanup) {
  auto state_file = state::state_path();
  if (!state_file) co_return errors::fail(std::move(state_file.error()));
  auto lock = app.state<StateLock>();
  if (!lock) co_return errors::fail(not_registered("StateLock"));

  rt::AsyncMutex::Guard guard = co_await lock->mutex.lock();
  // By reference: g++ 12 destroys the owning captures of a lambda temporary in a co_await twice.
  const fs::path& file = *state_file;
  auto joined = co_await app.runtime().blocking(
      [&file, &name, &destination, cleanup] { return register_cloned_repo(file, name, destination, cleanup); });
  guard.unlock();

  // Two failures are told apart: the job itself did not finish, or it finished and answered an
  // error.
  if (!joined) co_return errors::fail(join_error("register_cloned_repo", joined.error().text));
  if (!*joined) co_return errors::fail(std::move(joined->error()));
  // The name comes from the stored entry, which can differ from the requested one; the entry is
  // moved out only after this call.
  co_await reconcile_repo_excludes(app, joined->value().name);
  co_return std::move(**joined);
}

}  // namespace app
