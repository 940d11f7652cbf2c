/*
 * Cleans the selected worktrees of one repository, one after another, and reports progress as JSON
 * events through the emitter's sink. clean_repo_space matches the selection against the
 * repository's own worktree list, then collects, selects and deletes in each match while adding to
 * one total. An ordinary failure is counted and the run goes on to the next worktree. A cancel or
 * a stop by the guard ends the run with an error and without a completed event.
 */
#include "core/repos/clean/clean.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/clean/candidates.h"
#include "core/clean/measure.h"
#include "core/clean/worktree_clean.h"
#include "core/listing/inspect.h"
#include "core/logging.h"
#include "core/paths/fs.h"
#include "core/repos/clean/select.h"
#include "core/text/unicode.h"

namespace repo_clean {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "korvane_core::repo_clean";

std::string path_text(const fs::path& p) { return text::utf8_lossy(p.string()); }

nlohmann::ordered_json value_of(const event::Started& s) {
  return {{"type", "started"}, {"repo_name", s.repo_name}, {"worktree_count", s.worktree_count}};
}
nlohmann::ordered_json value_of(const event::WorktreeStarted& s) {
  return {{"type", "worktree_started"}, {"alias", s.alias}, {"path", path_text(s.path)}, {"is_main", s.is_main}};
}
nlohmann::ordered_json value_of(const event::WorktreeLog& s) {
  return {{"type", "worktree_log"}, {"path", path_text(s.path)}, {"line", text::utf8_lossy(s.line)}};
}
nlohmann::ordered_json value_of(const event::WorktreeCompleted& s) {
  nlohmann::ordered_json j{{"type", "worktree_completed"}, {"path", path_text(s.path)}};
  ::clean::append_counts(j, s.result);
  return j;
}
nlohmann::ordered_json value_of(const event::WorktreeFailed& s) {
  return {{"type", "worktree_failed"}, {"path", path_text(s.path)}, {"error", s.error}};
}
// The totals are merged into the same object as "type", not nested under a key of their own.
nlohmann::ordered_json value_of(const event::Completed& s) {
  nlohmann::ordered_json j{{"type", "completed"}};
  j.update(to_json(s.result));
  return j;
}

}  // namespace

// The variant's current alternative picks the value_of overload, so a new event type needs its own
// overload before this compiles.
nlohmann::ordered_json to_value(const RepoCleanEvent& e) {
  return std::visit([](const auto& v) { return value_of(v); }, e);
}

void repo_clean_event_to_value(const EventSink& sink, const RepoCleanEvent& e) {
  if (sink) sink(to_value(e));
}

nlohmann::ordered_json to_json(const RepoCleanResult& r) {
  return {{"total_bytes_freed", r.total_bytes_freed},
          {"total_bytes_recycled", r.total_bytes_recycled},
          {"failed_worktrees", r.failed_worktrees}};
}

void RepoCleanEmitter::emit(const RepoCleanEvent& e) {
  repo_clean_event_to_value(sink_, e);
  // exchange returns the old value, so only the first WorktreeStarted finds false, even with calls
  // from several threads. It runs only for that event type; a Started or a log line does not use
  // up the flag. The flag is never reset, so a second run through the same emitter would not
  // repeat the guard's line.
  if (const auto* s = std::get_if<event::WorktreeStarted>(&e); s && !first_started_.exchange(true))
    repo_clean_event_to_value(sink_, event::WorktreeLog{s->path, guard_line_});
}

errors::Result<RepoCleanResult> clean_repo_space(const std::string& repo_name, const fs::path& repo,
                                                 const state::CleanRules& rules, const std::vector<fs::path>& selected,
                                                 const ::clean::CancelCheck& cancel, const ::clean::CleanGuard& guard,
                                                 RepoCleanEmitter& emitter) {
  logging::Span span("clean_repo_space", {{"repo", repo_name}});
  auto listed = list_repo_worktrees(repo);
  if (!listed) return errors::fail(std::move(listed.error()));

  std::set<fs::path> keys;
  // Both the selection and the listed paths go through canonical_or_given, so two spellings of one
  // folder can match. The set also merges a folder selected twice.
  for (const auto& s : selected) keys.insert(clean::canonical_or_given(s));
  std::vector<RepoWorktree> kept;
  std::set<fs::path> matched;
  // Walking the list instead of the selection fixes the order of work to that of
  // list_repo_worktrees, and keeps a path that is not a worktree of this repository from being
  // cleaned.
  for (const auto& wt : *listed) {
    const fs::path key = clean::canonical_or_given(wt.path);
    if (keys.contains(key)) {
      kept.push_back(wt);
      matched.insert(key);
    }
  }
  // A selected path without a match is only logged: it does not count as failed and is not part of
  // the worktree count sent next.
  for (const auto& key : keys)
    if (!matched.contains(key))
      logging::warn(kTarget, "clean_repo_space: " + key.string() + " no salio de la enumeracion del repo, se descarta");

  emitter.emit(event::Started{repo_name, kept.size()});
  RepoCleanResult total;
  std::uint64_t completed = 0;
  for (const auto& wt : kept) {
    const fs::path& p = wt.path;
    const std::string alias = worktree_alias(p, wt.is_main, repo_name);
    auto line = [&](const std::string& text) { emitter.emit(event::WorktreeLog{p, text}); };
    // Asked before WorktreeStarted, so a worktree cancelled here shows a log line but no start
    // event. An empty cancel function means the run cannot be cancelled at this point.
    if (cancel && cancel()) {
      line("cancelado por el usuario antes de limpiar " + alias);
      return errors::fail(errors::UserAborted{});
    }
    emitter.emit(event::WorktreeStarted{alias, p, wt.is_main});
    // A stale half-created worktree is reported as completed with a default result and nothing in
    // it is deleted. When the check itself fails, the worktree is cleaned like any other.
    if (auto stale = listing::is_stale_half_initialized(p); stale && *stale) {
      line("worktree a medio crear (git worktree add interrumpido); se saltea");
      ++completed;
      emitter.emit(event::WorktreeCompleted{p, {}});
      continue;
    }
    // Gathers the steps for one worktree into a single Result, so that the code after the call
    // handles errors from collecting and from deleting alike.
    auto one = [&]() -> errors::Result<::clean::WorktreeCleanResult> {
      auto first = ::clean::collect_candidates(p);
      if (!first) return errors::fail(std::move(first.error()));
      const std::vector<std::string> chosen = select_for_clean(*first, wt.is_main, rules);
      line(std::to_string(chosen.size()) + " entradas seleccionadas por la politica");
      if (auto excluded = ::clean::local_exclude_line(*first, "excluidos")) line(*excluded);
      if (chosen.empty()) return ::clean::WorktreeCleanResult{};
      // Collected again so that deletion works on fresh entries. Only paths chosen the first time
      // pass: with dist and build chosen and dist and out found now, only dist is handed on.
      auto second = ::clean::collect_candidates(p);
      if (!second) return errors::fail(std::move(second.error()));
      const std::unordered_set<std::string> wanted(chosen.begin(), chosen.end());
      std::vector<::clean::CleanCandidate> again;
      for (auto& c : *second)
        if (wanted.contains(c.rel)) again.push_back(std::move(c));
      return ::clean::clean_kept_candidates(p, again, guard, line, cancel);
    };
    auto r = one();
    if (r) {
      total.total_bytes_freed = ::clean::sat_add(total.total_bytes_freed, r->bytes_freed);
      total.total_bytes_recycled = ::clean::sat_add(total.total_bytes_recycled, r->bytes_recycled);
      ++completed;
      emitter.emit(event::WorktreeCompleted{p, *r});
      continue;
    }
    const errors::CoreError& e = r.error();
    if (e.is<errors::UserAborted>()) return errors::fail(e);
    // These stops end the whole run, not just this worktree. total and completed cover finished
    // worktrees only: if the first freed 500 bytes and the second is stopped, the line is given
    // 500 and 1.
    if (e.is<errors::CleanThrottled>() || e.is<errors::CleanStalled>()) {
      line(::clean::guard_stop_line(e, guard, "del repo", total.total_bytes_freed, completed, "worktrees"));
      return errors::fail(e);
    }
    // Any other error stays with its worktree. Even if all of them fail, the run returns a result,
    // with failed_worktrees equal to the number kept.
    ++total.failed_worktrees;
    emitter.emit(event::WorktreeFailed{p, errors::fmt_core_error(e)});
  }
  emitter.emit(event::Completed{total});
  return total;
}

}  // namespace repo_clean
