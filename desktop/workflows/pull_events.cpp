/*
 * Turns pull results, reports, outcomes and events into ordered JSON and passes the events to the
 * sink. An event enters through pull_event_to_value, and to_value visits the variant to pick its
 * event_value overload. A result takes two visits, one through Kind for its tag and one through
 * fields for its data, whether it sits in an event or in a report. pull_summary reduces the
 * finished reports to the counts of the closing event.
 */
#include "desktop/workflows/pull_events.h"

#include "core/json/write.h"
#include "core/text/unicode.h"

namespace app {
namespace {

// Every record keeps its keys in the listed order.
using json = nlohmann::ordered_json;

// nlohmann's dump throws on invalid UTF-8 by default, and git output or branch names can hold
// other bytes, so such strings pass through here first.
json text(std::string_view s) { return text::utf8_lossy(s); }

// There is no catch-all overload, so a new alternative in PullRepoResult does not compile until it
// is named here.
struct Kind {
  std::string_view operator()(const pull::Updated&) const { return "updated"; }
  std::string_view operator()(const pull::UpToDate&) const { return "up_to_date"; }
  std::string_view operator()(const pull::NoBase&) const { return "no_base"; }
  std::string_view operator()(const pull::WorktreeMissing&) const { return "worktree_missing"; }
  std::string_view operator()(const pull::WorktreeIncomplete&) const { return "worktree_incomplete"; }
  std::string_view operator()(const pull::IndexLocked&) const { return "index_locked"; }
  std::string_view operator()(const pull::BranchMismatch&) const { return "branch_mismatch"; }
  std::string_view operator()(const pull::OperationInProgress&) const { return "operation_in_progress"; }
  std::string_view operator()(const pull::Diverged&) const { return "diverged"; }
  std::string_view operator()(const pull::MergeConflicts&) const { return "merge_conflicts"; }
  std::string_view operator()(const pull::StashConflict&) const { return "stash_conflict"; }
  std::string_view operator()(const pull::Failed&) const { return "failed"; }
};

// Serves results that are a tag alone, such as UpToDate. The plain overloads below win over this
// template; a type with members but no overload would compile and silently lose them in the JSON.
void fields(json&, const auto&) {}
void fields(json& j, const pull::Updated& r) {
  j["from_sha"] = text(r.from_sha);
  j["to_sha"] = text(r.to_sha);
}
// The key is written even without a path, as null, so the object keeps its shape.
void fields(json& j, const pull::IndexLocked& r) { j["lock_path"] = r.lock_path ? text(*r.lock_path) : json(nullptr); }
void fields(json& j, const pull::BranchMismatch& r) {
  j["expected"] = text(r.expected);
  j["actual"] = text(r.actual);
}
void fields(json& j, const pull::Diverged& r) {
  j["ahead"] = r.ahead;
  j["behind"] = r.behind;
}
void fields(json& j, const pull::StashConflict& r) {
  j["pre_pull_sha"] = text(r.pre_pull_sha);
  j["post_pull_sha"] = text(r.post_pull_sha);
  j["stash_sha"] = text(r.stash_sha);
}
void fields(json& j, const pull::Failed& r) { j["error"] = text(r.error); }

// nlohmann reads a braced list as an object only if each element is a pair starting with a string;
// one element of another form would turn the whole list into an array.
json event_value(const pull_event::Started& e) {
  return {{"type", "started"}, {"slug", text(e.slug)}, {"repo_count", e.repo_count},
          {"strategy", pull_strategy_name(e.strategy)}};
}
json event_value(const pull_event::RepoStarted& e) {
  return {{"type", "repo_started"}, {"repo", text(e.repo)}, {"dir", text(e.dir)}};
}
json event_value(const pull_event::RepoLog& e) {
  return {{"type", "repo_log"}, {"repo", text(e.repo)}, {"line", text(e.line)}};
}
json event_value(const pull_event::RepoCompleted& e) {
  return {{"type", "repo_completed"}, {"repo", text(e.repo)}, {"result", to_value(e.result)}};
}
json event_value(const pull_event::Completed& e) {
  return {{"type", "completed"}, {"updated", e.updated}, {"up_to_date", e.up_to_date}, {"attention", e.attention}};
}

}  // namespace

std::string_view pull_strategy_name(PullStrategy strategy) {
  switch (strategy) {
    case PullStrategy::FastForwardOnly: return "fast_forward_only";
    case PullStrategy::Merge: return "merge";
    case PullStrategy::ResetHard: return "reset_hard";
  }
  // Reached only by a value outside the enumerators. Without a default in the switch, the compiler
  // can warn about a strategy that has no case.
  return "fast_forward_only";
}

std::string_view pull_result_kind(const PullRepoResult& result) { return std::visit(Kind{}, result); }

json to_value(const PullRepoResult& result) {
  // An IndexLocked without a path becomes {"kind":"index_locked","lock_path":null}; an UpToDate
  // stays {"kind":"up_to_date"}.
  json j = {{"kind", pull_result_kind(result)}};
  std::visit([&j](const auto& r) { fields(j, r); }, result);
  return j;
}

json to_value(const PullRepoReport& report) {
  return {{"repo", text(report.repo)},
          {"dir", text(report.dir)},
          {"worktree_path", json_write::path_lossy(report.worktree_path)},
          {"main_repo_path", json_write::path_lossy(report.main_repo_path)},
          {"result", to_value(report.result)}};
}

json to_value(const PullOutcome& outcome) {
  // Made an array explicitly, so an outcome without repositories gives [] and not null.
  json repos = json::array();
  for (const PullRepoReport& r : outcome.repos) repos.push_back(to_value(r));
  return {{"strategy", pull_strategy_name(outcome.strategy)}, {"repos", std::move(repos)}};
}

json to_value(const WorkflowPullEvent& event) {
  return std::visit([](const auto& e) { return event_value(e); }, event);
}

void pull_event_to_value(const workflows::ProgressSink& sink, const WorkflowPullEvent& event) {
  // With an empty sink the event is dropped before any JSON is built.
  if (sink) sink(to_value(event));
}

void emit_pull_repo_log(const workflows::ProgressSink& sink, const std::string& repo, const std::string& line) {
  pull_event_to_value(sink, pull_event::RepoLog{repo, line});
}

pull_event::Completed pull_summary(const std::vector<PullRepoReport>& reports) {
  pull_event::Completed c;
  // The counts may add up to less than the number of reports: updated, up_to_date, no_base and
  // branch_mismatch give 1, 1 and 1 for four repositories.
  for (const PullRepoReport& r : reports) {
    if (std::holds_alternative<pull::Updated>(r.result)) ++c.updated;
    else if (std::holds_alternative<pull::UpToDate>(r.result)) ++c.up_to_date;
    else if (!std::holds_alternative<pull::NoBase>(r.result)) ++c.attention;
  }
  return c;
}

}  // namespace app
