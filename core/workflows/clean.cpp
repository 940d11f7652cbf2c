/*
 * Cleans the worktrees a manifest lists and computes the matching estimate, which deletes nothing.
 * The settings are read once, so a single guard governs the whole run; each repository then passes
 * a place check and a folder check before clean_one collects its candidates and deletes them.
 * Outcomes leave as events through the sink, while the byte totals build up in the loop. Trouble
 * with one worktree becomes an event and the loop goes on; a cancellation or a stop by the guard
 * returns at once.
 */
#include "core/workflows/clean.h"

#include <nlohmann/json.hpp>

#include "core/clean/candidates.h"
#include "core/clean/estimate.h"
#include "core/clean/measure.h"
#include "core/logging.h"
#include "core/state/storage.h"
#include "core/text/unicode.h"
#include "core/workflows/clean_events.h"
#include "core/workflows/folders.h"

namespace workflows::clean {

namespace fs = std::filesystem;
using ::clean::sat_add;

namespace {

constexpr std::string_view kTarget = "korvane_core::workflows::clean";

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The pass over one existing worktree: its candidates, then the shared steps of a whole-worktree pass.
errors::Result<::clean::WorktreeCleanResult> clean_one(const fs::path& worktree, const ::clean::CleanGuard& guard,
                                                       const ::clean::LineSink& line,
                                                       const ::clean::CancelCheck& cancel) {
  auto candidates = ::clean::collect_candidates(worktree);
  if (!candidates) return errors::fail(std::move(candidates.error()));
  return ::clean::clean_kept_candidates(worktree, *candidates, guard, line, cancel, ::clean::PassMode::Whole);
}

}  // namespace

errors::Result<std::uint64_t> clean_workflow_space(const fs::path& workflow_folder, const WorkflowManifest& manifest,
                                                   const ::clean::EventSink& sink, const ::clean::CancelCheck& cancel,
                                                   bool force) {
  // Settings come before the first event, so when they cannot be loaded the caller gets the error
  // and the sink receives nothing.
  auto settings = state::load_app_state();
  if (!settings) return errors::fail(std::move(settings.error()));
  const ::clean::CleanGuard guard = ::clean::guard_from_settings(*settings, force);
  logging::Span span("clean_workflow_space", {{"slug", manifest.slug}});
  workflow_clean_event_to_value(sink, event::Started{manifest.slug, manifest.repos.size()});
  std::uint64_t freed = 0, recycled = 0, done = 0;
  bool guard_told = false;
  for (const WorkflowRepoEntry& e : manifest.repos) {
    // Checked between repositories as well as passed down to clean_one; an empty check means the
    // run goes on. Aborting returns the error in place of the bytes already freed.
    if (cancel && cancel()) {
      logging::info(kTarget, "clean_workflow_space: cancelado por el usuario antes de " + e.name);
      return errors::fail(errors::UserAborted{});
    }
    workflow_clean_event_to_value(sink, event::RepoStarted{e.name, e.dir});
    // std::exchange hands back the old flag and sets it, so the guard's line is logged once, under
    // the first repository visited, even if that one then fails its place check.
    if (!std::exchange(guard_told, true)) emit_repo_event(sink, e.name, guard.log_line);
    const ::clean::LineSink line = [&sink, &e](const std::string& text) { emit_repo_event(sink, e.name, text); };
    // A worktree that is a link or resolves elsewhere is never entered.
    if (auto placed = check_worktree_place(workflow_folder, e.dir); !placed) {
      workflow_clean_event_to_value(sink, event::RepoFailed{e.name, errors::fmt_core_error(placed.error())});
      continue;
    }
    const fs::path worktree = workflow_folder / e.dir;
    // A missing worktree counts as completed with zero counts, so `done` rises for it too.
    if (!is_folder(worktree)) {
      line("el worktree no existe; nada que limpiar");
      workflow_clean_event_to_value(sink, event::RepoCompleted{e.name, {}});
      ++done;
      continue;
    }
    auto r = clean_one(worktree, guard, line, cancel);
    if (r) {
      workflow_clean_event_to_value(sink, event::RepoCompleted{e.name, *r});
      freed = sat_add(freed, r->bytes_freed);
      recycled = sat_add(recycled, r->bytes_recycled);
      ++done;
      continue;
    }
    const errors::CoreError& err = r.error();
    if (err.is<errors::UserAborted>()) return errors::fail(err);
    // These stops concern the whole run, so the remaining repositories are not visited. The line
    // tells what was achieved so far, and neither repo_failed nor completed follows it.
    if (err.is<errors::CleanThrottled>() || err.is<errors::CleanStalled>()) {
      line(::clean::guard_stop_line(err, guard, "del workflow", freed, done, "repos"));
      return errors::fail(err);
    }
    workflow_clean_event_to_value(sink, event::RepoFailed{e.name, errors::fmt_core_error(err)});
  }
  workflow_clean_event_to_value(sink, event::Completed{freed, recycled});
  return freed;
}

WorkflowCleanEstimate estimate_workflow_clean(const fs::path& workflow_folder, const WorkflowManifest& manifest) {
  WorkflowCleanEstimate out;
  for (const WorkflowRepoEntry& e : manifest.repos) {
    RepoCleanEstimate row{.repo_name = e.name, .dir = e.dir};
    const fs::path worktree = workflow_folder / e.dir;
    if (is_folder(worktree)) {
      if (auto estimate = ::clean::estimate_worktree_clean(worktree)) {
        for (const ::clean::CandidateEstimate& c : estimate->candidates) {
          // With candidates of 10, 20 and 30 bytes where the last is local-exclude, the row ends
          // with 2 entries and 30 bytes.
          if (c.local_exclude) continue;
          ++row.entries;
          row.bytes = sat_add(row.bytes, c.bytes);
        }
      } else {
        logging::warn(kTarget, "estimate_clean_space: " + text::utf8_lossy(worktree.native()) + " no responde a git (" +
                                   errors::fmt_core_error(estimate.error()) + "); estima 0");
      }
    }
    // The row is added even when it is zero, so the rows match the manifest's repositories in
    // number and order.
    out.total_bytes = sat_add(out.total_bytes, row.bytes);
    out.repos.push_back(std::move(row));
  }
  return out;
}

// Names go through utf8_lossy because the JSON library throws when it dumps a string that is not
// valid UTF-8.
nlohmann::ordered_json to_json(const WorkflowCleanEstimate& estimate) {
  nlohmann::ordered_json repos = nlohmann::ordered_json::array();
  for (const RepoCleanEstimate& r : estimate.repos)
    repos.push_back({{"repo_name", text::utf8_lossy(r.repo_name)},
                     {"dir", text::utf8_lossy(r.dir)},
                     {"bytes", r.bytes},
                     {"entries", r.entries}});
  return {{"repos", std::move(repos)}, {"total_bytes", estimate.total_bytes}};
}

}  // namespace workflows::clean
