/*
 * Carries out a reconcile pass, one clone after another. run_pass loads the plan in a blocking
 * task; for each clone visit_clone then takes the repository locks, after them the lock file, and
 * hands over to reconcile_clone, which applies or restores. A visit ends in a CloneResult even
 * when it fails, so an error in one clone does not stop the rest. assemble_statuses turns the
 * results into the status that is published, and a clone whose locks had gone out of date leads to
 * another pass.
 */
#include "desktop/policy_overrides/reconcile.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/files/lock_file.h"
#include "core/logging.h"
#include "core/paths/lexical.h"
#include "core/policy_overrides/apply.h"
#include "core/state/storage.h"
#include "desktop/host/app.h"
#include "desktop/host/locks.h"
#include "desktop/host/task_start.h"
#include "desktop/policy_overrides/coordinator.h"
#include "desktop/policy_overrides/request_reconcile.h"

namespace app::policy_overrides {
namespace {

namespace fs = std::filesystem;
namespace po = ::policy_overrides;

constexpr std::string_view kTarget = "korvane_manager_lib::policy_overrides";

bool covered(const std::vector<fs::path>& locked, const fs::path& path) {
  return std::ranges::any_of(locked, [&](const fs::path& l) { return paths::components_equal(l, path); });
}

// A lock not obtained within the bound is an outcome, not an error: the clone is shown as pending.
// Unlike KeepPrevious, it does not make this pass ask for another.
CloneResult busy(const PlannedClone& clone) {
  return po::PolicyOutcome{
      .paths = {clone.candidate.path}, .state = po::PolicyState::Pending, .reason = po::PolicyBlockReason::RepoBusy};
}

// FNV-1a, 64 bits: the same name for the same key in every process.
std::string key_digest(const std::string& key) {
  std::uint64_t h = 14695981039346656037ull;
  // Going through unsigned char keeps a byte such as 0xE9 at 233; as a negative char it would also
  // flip the high bits of h. The product wraps modulo 2^64, as the hash requires.
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Filled from the right, lowest four bits first: if h ends in the bits 1010, out[15] is 'a'.
  // Leading zeros stay, so the result always has 16 characters.
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kHex[h & 15];
  return out;
}

// One clone: its repository locks in this process and then its lock file across processes, both
// within the one bound, then its blocking step.
rt::Task<CloneResult> visit_clone(App& app, RepoLocks& locks, const PlannedClone& clone, const ReconcileInputs& inputs,
                                  std::chrono::milliseconds bound) {
  // Fixed before the first wait so that both locks draw on one budget: with a bound of 5000 ms and
  // 3000 ms spent on the repository locks, 2000 ms remain for the lock file.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  auto held = co_await locks.lock_all_within(clone.lock_paths, bound);
  if (!held) co_return busy(clone);
  auto done = co_await app.runtime().blocking([&]() -> CloneResult {
    // The deadline may have passed by the time this task starts; the difference is then negative
    // and is raised to 0 below.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto across = files::LockFile::take(clone_lock_file(inputs.recovery_index_path, clone.candidate),
                                        std::max(left, std::chrono::milliseconds(0)));
    if (!across) return std::move(across.error());
    if (!*across) return busy(clone);
    return reconcile_clone(clone.candidate, clone.lock_paths, inputs.state_path, inputs.recovery_index_path);
  });
  // `across` went out of scope when the blocking step returned, so the repository locks outlast
  // the lock file.
  held.reset();
  if (!done) {
    co_return CloneResult(errors::CoreError(
        errors::Internal{.context = "reconcile policy overrides", .cause = std::move(done.error().text)}));
  }
  co_return std::move(*done);
}

errors::Result<ReconcileInputs> joined(rt::Joined<errors::Result<ReconcileInputs>> loaded) {
  if (!loaded)
    return errors::fail(errors::Internal{.context = "load policy reconciliation inputs", .cause = std::move(loaded.error().text)});
  return std::move(*loaded);
}

}  // namespace

fs::path clone_lock_file(const fs::path& recovery_index_path, const ReconcileCandidate& candidate) {
  // The digest gives a fixed-length name without path separators, and going through clone_key
  // makes a main worktree and its linked ones share it.
  return recovery_index_path.parent_path() / "policy-locks" / (key_digest(clone_key(candidate.path).native()) + ".lock");
}

CloneResult reconcile_clone(const ReconcileCandidate& candidate, const std::vector<fs::path>& locked,
                            const fs::path& state_path, const fs::path& recovery_index_path) {
  auto settings = state::read_state_file(state_path);
  if (!settings) return std::move(settings.error());
  const RegisteredClones registered = registered_paths_by_clone(settings->repos);
  // The settings may have changed since the locks were chosen. If only /main was locked and its
  // linked worktree /wt has been registered since, /wt is not covered and the clone is not touched
  // in this pass. Locks beyond those needed pass the check.
  for (const fs::path& p : clone_lock_paths(candidate, registered))
    if (!covered(locked, p)) return KeepPrevious{};
  auto action = decide_clone_action(candidate, settings->policy_overrides_enabled, registered, recovery_index_path);
  if (!action) return std::move(action.error());
  if (*action == CloneAction::LeaveAlone) return NoStatus{};
  const bool apply = *action == CloneAction::Apply;
  auto outcome = po::apply_policy_overrides(candidate.path, apply, recovery_index_path);
  // inactive while applying: an unfinished restoration was just completed, the apply comes next.
  if (outcome && apply && outcome->state == po::PolicyState::Inactive)
    outcome = po::apply_policy_overrides(candidate.path, apply, recovery_index_path);
  if (!outcome) return std::move(outcome.error());
  return std::move(*outcome);
}

// `again` is set but never cleared here, so the caller has to start it at false.
std::vector<RepoPolicyStatus> assemble_statuses(const std::vector<RepoPolicyStatus>& previous,
                                                const std::vector<std::pair<ReconcileCandidate, CloneResult>>& results,
                                                bool& again) {
  std::vector<RepoPolicyStatus> out;
  for (const auto& [candidate, result] : results) {
    if (const auto* outcome = std::get_if<po::PolicyOutcome>(&result)) {
      out.push_back({.repo_path = candidate.path, .repo_name = candidate.repo_name, .status = *outcome, .error = {}});
    } else if (const auto* error = std::get_if<errors::CoreError>(&result)) {
      out.push_back({.repo_path = candidate.path, .repo_name = candidate.repo_name, .status = {}, .error = *error});
    } else if (std::holds_alternative<KeepPrevious>(result)) {
      // Set even when no previous entry is found, in which case the clone is absent from this
      // status. NoStatus matches none of the branches and adds nothing.
      again = true;
      auto it = std::ranges::find_if(
          previous, [&](const RepoPolicyStatus& r) { return paths::components_equal(r.repo_path, candidate.path); });
      if (it != previous.end()) out.push_back(*it);
    }
  }
  return out;
}

rt::Task<void> run_pass(App& app, PolicyCoordinator& coordinator) {
  logging::debug(kTarget, "policy reconcile pass started");
  errors::Result<ReconcileInputs> inputs = joined(co_await app.runtime().blocking([] { return load_reconcile_inputs(); }));
  auto locks = app.state<RepoLocks>();
  if (inputs && !locks) inputs = errors::fail(not_registered("RepoLocks"));
  if (!inputs) {
    logging::debug(kTarget, "policy reconcile inputs not loaded", {{"error", errors::fmt_core_error(inputs.error())}});
    publish_pass_result(app, std::move(inputs.error()), {});
    logging::debug(kTarget, "policy reconcile pass finished");
    co_return;
  }
  logging::debug(kTarget, "policy reconcile inputs loaded", {{"clones", inputs->clones.size()}});

  std::vector<std::pair<ReconcileCandidate, CloneResult>> results;
  results.reserve(inputs->clones.size());
  for (const PlannedClone& clone : inputs->clones) {
    // The bound starts anew for each clone, and the next visit begins only after this one has
    // ended.
    CloneResult result = co_await visit_clone(app, *locks, clone, *inputs, coordinator.options().lock_bound);
    results.emplace_back(clone.candidate, std::move(result));
  }

  bool again = false;
  std::vector<RepoPolicyStatus> repos = assemble_statuses(coordinator.status().repos, results, again);
  publish_pass_result(app, std::nullopt, std::move(repos));
  logging::debug(kTarget, "policy reconcile pass finished", {{"again", again}});
  // running is still ours, so this only marks the next pass pending.
  if (again) request_reconcile(app);
}

}  // namespace app::policy_overrides
