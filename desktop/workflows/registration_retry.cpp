/*
 * Sends owed unregister requests to Tralvex again, then retries the registrations that finished
 * workflows still owe. The flush sends without holding the journal lock and takes it to re-read
 * and rewrite the file, so entries noted during the sending survive. The pass stops at once
 * without a configuration. Its flush, its scan and each retry run guarded, so a fault is logged
 * and a failed flush does not keep the registrations from being tried.
 */
#include "desktop/workflows/registration_retry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <variant>

#include "core/errors.h"
#include "core/tralvex/pending_journal.h"
#include "core/tralvex/targets.h"
#include "core/workflows/manifest.h"
#include "desktop/host/locks.h"
#include "desktop/host/logging.h"
#include "desktop/host/runtime.h"
#include "desktop/workspace/work_root.h"

namespace app {

namespace fs = std::filesystem;
namespace out = tralvex_targets::outcome;
using tralvex_targets::PendingEntry;

namespace {

// Confirmed lets an entry leave the journal; the other two keep it, and Unanswered also ends the
// waiting for the entries after it.
enum class Answer : std::uint8_t { Confirmed, Kept, Unanswered };

Answer classify(const tralvex_targets::TargetOutcome& outcome) {
  // An unknown path or context counts as confirmed too, since Tralvex then has nothing to release.
  if (std::holds_alternative<out::Unregistered>(outcome) || std::holds_alternative<out::NotATarget>(outcome) ||
      std::holds_alternative<out::UnknownContext>(outcome))
    return Answer::Confirmed;
  if (std::holds_alternative<out::TimedOut>(outcome)) return Answer::Unanswered;
  return Answer::Kept;  // still registered, or refused
}

tralvex_targets::TargetFields unregister_fields(const PendingEntry& e) {
  return {.kind = tralvex_targets::TargetKind::UnregisterTarget,
          .context = e.context,
          .path = fs::path(e.path),
          .label = e.label,
          .source = std::nullopt,
          .worktree_dirs = std::nullopt};
}

// Runs one piece of the pass; an escaping fault is logged with `what` and the default kept.
template <class F, class R = std::invoke_result_t<F>>
R guarded(const std::string& what, R fallback, F f) {
  try {
    // R is deduced from the fallback, so callers spell out its full type and f's result must
    // convert to it.
    return f();
  } catch (...) {
    logging::warn(kLogTarget, what + rt::fault_text(std::current_exception()));
    return fallback;
  }
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> flush_pending_unregisters(const tralvex_release::TralvexConfig& config,
                                                                  const fs::path& journal) {
  const std::vector<PendingEntry> entries = tralvex_targets::read_pending_journal(journal);
  if (entries.empty()) return {0, 0};

  const fs::path list = config.config_dir / "sync-targets.json";
  struct stat st{};
  if (::stat(list.c_str(), &st) != 0) {
    // Saved at once, because later calls may overwrite errno. ENOENT and ENOTDIR prove the list
    // absent; others, such as ELOOP, leave it unknown.
    const int err = errno;
    if (err != ENOENT && err != ENOTDIR) {
      logging::warn(kLogTarget, "pending-unregisters flush: cannot tell whether " + list.string() +
                                    " exists (" + errors::os_error_text(err) + "); every entry is kept");
      return {0, entries.size()};
    }
    // Tralvex lists no targets: nothing is left to release.
    std::lock_guard lk(tralvex_targets::pending_journal_lock());
    // Read again under the lock, so the count includes entries noted since the first read. If the
    // write fails, all of them are reported as remaining.
    const auto current = tralvex_targets::read_pending_journal(journal);
    if (!tralvex_targets::write_pending_journal(journal, {})) return {0, current.size()};
    return {current.size(), 0};
  }

  std::set<std::string> confirmed;
  // Counts answers, not removed entries: one confirmation can remove several entries for the same
  // path.
  std::uint64_t answers = 0;
  bool unresponsive = false;
  for (const PendingEntry& e : entries) {
    const tralvex_targets::TargetFields fields = unregister_fields(e);
    // After one timeout the rest are sent without waiting, so a silent Tralvex costs one time
    // limit instead of one per entry. These entries stay in the journal.
    if (unresponsive) {
      (void)tralvex_targets::send_target_request(config.config_dir, fields);
      continue;
    }
    const auto outcome = tralvex_targets::request_target_change(config, fields, [&e](const std::string& line) {
      logging::debug(kLogTarget, "pending unregister " + e.path + ": " + line);
    });
    switch (classify(outcome)) {
      case Answer::Confirmed:
        ++answers;
        confirmed.insert(tralvex_release::normalize_target_path(e.path));
        break;
      case Answer::Unanswered: unresponsive = true; break;
      case Answer::Kept: break;
    }
  }

  std::lock_guard lk(tralvex_targets::pending_journal_lock());
  std::vector<PendingEntry> kept = tralvex_targets::read_pending_journal(journal);
  // Compares normalized paths and ignores the context, so a confirmed "/w/a" also removes an entry
  // written as "\w\a\".
  std::erase_if(kept, [&](const PendingEntry& e) { return confirmed.contains(tralvex_release::normalize_target_path(e.path)); });
  tralvex_targets::write_pending_journal(journal, kept);
  return {answers, kept.size()};
}

RegistrationRetryReport retry_tralvex_registrations(WorkflowLocks& locks) {
  RegistrationRetryReport report;
  const auto config = tralvex_release::load_tralvex_config();
  if (!config) return report;

  if (const auto journal = tralvex_targets::pending_unregisters_path()) {
    std::tie(report.flushed, report.remaining) =
        guarded("pending-unregisters flush: join failed: ", std::pair<std::uint64_t, std::uint64_t>{0, 0},
                [&] { return flush_pending_unregisters(*config, *journal); });
  }

  // An empty optional means the scan failed, which differs from a scan that found no workflows.
  const auto scan = guarded("registration retry: workflows scan failed (join): ", std::optional<workflows::WorkflowScan>(),
                            [] { return std::optional(workflows::scan_workflows(workflows_root())); });
  if (!scan) return report;

  for (const workflows::WorkflowSummary& w : scan->workflows) {
    if (w.status != workflows::WorkflowStatus::Ready || !w.tralvex_pending) continue;
    auto lock = locks.lock_for(w.slug);
    // The guard lives to the end of the iteration, so the registration runs under the workflow's
    // lock.
    rt::AsyncMutex::Guard guard = lock->try_lock();
    if (!guard.owns()) {
      ++report.skipped;
      continue;
    }
    // Counted before the attempt, so failed attempts are included.
    ++report.retried;
    const std::string head = "registration retry of " + w.slug + ": ";
    const auto retried = guarded(head + "join failed: ", std::optional<errors::Result<bool>>(),
                                 [&] { return std::optional(workflows::retry_workflow_registration(w.path, *config)); });
    // Empty means a fault that guarded already logged. An error is logged below, and a plain false
    // counts as retried but not resolved.
    if (!retried) continue;
    if (!*retried) logging::warn(kLogTarget, head + errors::fmt_core_error(retried->error()));
    else if (**retried) ++report.resolved;
  }
  return report;
}

}  // namespace app
