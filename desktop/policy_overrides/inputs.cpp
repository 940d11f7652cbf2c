/*
 * Plans a reconcile pass and decides for a clone whether overrides are applied, restored or left
 * alone. load_reconcile_inputs reads the settings and the recovery index, merges both under
 * clone_key so that the worktrees of one clone meet in one entry, sorts the entries and runs
 * decide on each. decide_clone_action and clone_lock_paths work out the key themselves and then
 * use the same helpers as the loader, so a plan and a later recheck follow the same rules.
 */
#include "desktop/policy_overrides/inputs.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "core/engine/repo.h"
#include "core/logging.h"
#include "core/paths/fs.h"
#include "core/paths/lexical.h"
#include "core/policy_overrides/apply.h"
#include "core/policy_overrides/git_config.h"
#include "core/policy_overrides/record.h"
#include "core/policy_overrides/recovery_index.h"
#include "core/repos/destination.h"
#include "core/state/storage.h"

namespace app::policy_overrides {
namespace {

namespace fs = std::filesystem;
namespace po = ::policy_overrides;

constexpr std::string_view kTarget = "korvane_manager_lib::policy_overrides";


// Each registered repository with its clone key, in settings order.
std::vector<std::pair<fs::path, const state::RepoEntry*>> keyed(const std::vector<state::RepoEntry>& repos) {
  std::vector<std::pair<fs::path, const state::RepoEntry*>> out;
  out.reserve(repos.size());
  for (const state::RepoEntry& repo : repos) out.emplace_back(clone_key(repo.path), &repo);
  return out;
}

RegisteredClones group(const std::vector<std::pair<fs::path, const state::RepoEntry*>>& keyed_repos) {
  RegisteredClones out;
  for (const auto& [key, repo] : keyed_repos) out[key].push_back(repo->path);
  return out;
}

// Paths are made canonical first, so that a symlink and its target collapse into one lock path.
std::vector<fs::path> lock_paths_of(const ReconcileCandidate& candidate, const fs::path& key,
                                    const RegisteredClones& registered) {
  std::vector<fs::path> out{paths::canonical_or_given(candidate.path)};
  if (auto it = registered.find(key); it != registered.end())
    for (const fs::path& p : it->second) out.push_back(paths::canonical_or_given(p));
  std::ranges::sort(out);
  // std::unique drops equal neighbours only, so this depends on the sort above: {b, a, b} becomes
  // {a, b, b} and then {a, b}.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool listed(const std::vector<fs::path>& paths, const fs::path& path) {
  return std::ranges::any_of(paths, [&](const fs::path& p) { return paths::components_equal(p, path); });
}

// A clone this program has touched carries a record in its common directory.
errors::Result<bool> has_policy_record(const fs::path& path) {
  auto repo = engine::open_repo(path);
  if (!repo) return errors::fail(std::move(repo.error()));
  auto record_path = po::policy_record_path(**repo);
  if (!record_path) return errors::fail(std::move(record_path.error()));
  auto record = po::read_policy_record(*record_path);
  if (!record) return errors::fail(std::move(record.error()));
  return record->has_value();
}

// `registered`: the candidate's clone key is among the registered clones.
errors::Result<CloneAction> decide(const ReconcileCandidate& candidate, bool enabled, bool registered,
                                   const fs::path& recovery_index_path) {
  const bool wanted = enabled && registered;
  // A clone without a name came from the recovery index, so the index is read again: if the entry
  // has gone since the inputs were loaded, the clone is left alone.
  if (!candidate.repo_name) {
    auto index = po::recovery_index_paths(recovery_index_path);
    if (!index) return errors::fail(std::move(index.error()));
    if (!listed(*index, candidate.path)) return CloneAction::LeaveAlone;
  }
  if (candidate.in_recovery) {
    std::error_code ec;
    (void)fs::status(candidate.path, ec);
    // A path whose status cannot be read, such as that of a deleted clone, is decided before
    // origin_matches has to look at it.
    if (ec) return CloneAction::Restore;
    if (!wanted) return CloneAction::Restore;
    auto matches = po::origin_matches(candidate.path);
    // For a clone in the recovery index a failed origin check is returned as an error, so the
    // loader keeps it. Outside the index the same failure only warns and leaves the clone alone.
    if (!matches) return errors::fail(std::move(matches.error()));
    return *matches ? CloneAction::Apply : CloneAction::Restore;
  }
  auto matches = po::origin_matches(candidate.path);
  if (!matches) {
    warn_unmanaged_clone(candidate.path, matches.error());
    return CloneAction::LeaveAlone;
  }
  if (*matches) return wanted ? CloneAction::Apply : CloneAction::Restore;
  // With a foreign origin, the policy record is the remaining sign of earlier changes, whatever
  // `wanted` says.
  auto record = has_policy_record(candidate.path);
  if (!record) {
    warn_unmanaged_clone(candidate.path, record.error());
    return CloneAction::LeaveAlone;
  }
  return *record ? CloneAction::Restore : CloneAction::LeaveAlone;
}

}  // namespace

fs::path recovery_index_path_for(const fs::path& state_path) {
  fs::path out = state_path;
  out.replace_filename(po::kRecoveryIndexFile);
  return out;
}

fs::path clone_key(const fs::path& path) {
  std::error_code ec;
  // In a linked worktree .git is a file, in a main one a directory; either leads to the lookup.
  // Without .git, or when the lookup fails, the key comes from the path itself.
  if (fs::exists(fs::symlink_status(path / ".git", ec)))
    if (auto main = po::main_worktree_of(path)) return repo_destination::path_key(*main);
  return repo_destination::path_key(paths::canonical_or_given(path));
}

RegisteredClones registered_paths_by_clone(const std::vector<state::RepoEntry>& repos) { return group(keyed(repos)); }

std::vector<fs::path> clone_lock_paths(const ReconcileCandidate& candidate, const RegisteredClones& registered) {
  return lock_paths_of(candidate, clone_key(candidate.path), registered);
}

errors::Result<CloneAction> decide_clone_action(const ReconcileCandidate& candidate, bool enabled,
                                                const RegisteredClones& registered,
                                                const fs::path& recovery_index_path) {
  return decide(candidate, enabled, registered.contains(clone_key(candidate.path)), recovery_index_path);
}

void warn_unmanaged_clone(const fs::path& path, const errors::CoreError& error) {
  static std::mutex mu;
  static std::set<std::string, std::less<>> reported;
  std::string text = path.string() + ": " + errors::fmt_core_error(error);
  {
    std::lock_guard lk(mu);
    // insert reports false for a text seen before. The error is part of the text, so one path with
    // two different errors is logged twice.
    if (!reported.insert(text).second) return;
  }
  logging::warn(kTarget, "policy overrides: unmanaged clone left alone at " + text);
}

errors::Result<ReconcileInputs> load_reconcile_inputs() {
  auto state_path = state::state_path();
  if (!state_path) return errors::fail(std::move(state_path.error()));
  ReconcileInputs inputs{.state_path = *state_path, .recovery_index_path = recovery_index_path_for(*state_path)};
  auto settings = state::read_state_file(inputs.state_path);
  if (!settings) return errors::fail(std::move(settings.error()));
  // The keys are worked out once and serve both the grouping and the merge. The entries point into
  // settings->repos, so `settings` has to stay alive and unchanged until the merge is done.
  const auto keyed_repos = keyed(settings->repos);
  const RegisteredClones registered = group(keyed_repos);
  auto index = po::recovery_index_paths(inputs.recovery_index_path);
  if (!index) return errors::fail(std::move(index.error()));

  // Clone key -> candidate; a registered repository takes over the entry of its clone, the last
  // one listed giving the path and the name.
  std::map<fs::path, ReconcileCandidate> merged;
  for (const fs::path& p : *index)
    merged.try_emplace(clone_key(p), ReconcileCandidate{.path = p, .repo_name = std::nullopt, .in_recovery = true});
  for (const auto& [key, repo] : keyed_repos) {
    auto [it, added] = merged.try_emplace(key);
    it->second.path = repo->path;
    it->second.repo_name = repo->name;
    // An entry that came from the index keeps in_recovery true after a repository takes it over,
    // so decide still handles it as a clone to recover.
    if (added) it->second.in_recovery = false;
  }

  // The map is ordered by clone key, but the pass takes named clones first and then goes by path:
  // registered /b and /a with an index-only /0 give /a, /b, /0.
  std::vector<std::pair<fs::path, ReconcileCandidate>> ordered(merged.begin(), merged.end());
  std::ranges::sort(ordered, [](const auto& a, const auto& b) {
    const bool a_named = a.second.repo_name.has_value(), b_named = b.second.repo_name.has_value();
    if (a_named != b_named) return a_named;
    return a.second.path < b.second.path;
  });

  for (auto& [key, candidate] : ordered) {
    auto action = decide(candidate, settings->policy_overrides_enabled, registered.contains(key),
                         inputs.recovery_index_path);
    if (action && *action == CloneAction::LeaveAlone) continue;
    std::vector<fs::path> locks = lock_paths_of(candidate, key, registered);
    inputs.clones.push_back(PlannedClone{.candidate = std::move(candidate), .lock_paths = std::move(locks)});
  }
  return inputs;
}

}  // namespace app::policy_overrides
