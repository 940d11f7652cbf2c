/*
 * Turns typed workflow events into JSON values and hands them to a progress sink. The emit helpers
 * build an event, wrap it in the variant of its family and pass it to send, which converts it with
 * the ToValue visitor and calls the sink. Both families share that visitor and differ only in the
 * step kind. Helpers that return sinks keep references to the caller's sink and current step
 * index, so both must stay alive while the returned sink is in use.
 */
#include "core/workflows/events.h"

#include <array>

#include "core/text/unicode.h"
#include "core/worktrees/base_branch.h"

namespace workflows {

using json = nlohmann::json;

namespace {

// Indexed by the enumerator's value, so the order must match WorkflowStepKind. A new kind needs
// its name at the same position; a value past the end makes at() throw.
constexpr std::array<std::string_view, 8> kStepKinds = {"validate",         "create_folders",     "write_manifest_draft",
                                                        "create_worktree",  "move_worktree",      "register_root",
                                                        "register_worktrees", "finalize_manifest"};
constexpr std::array<std::string_view, 5> kRemoveStepKinds = {"unregister_worktrees", "remove_worktree",
                                                              "unregister_root", "remove_root_folder",
                                                              "delete_sessions"};

// Invalid UTF-8 is replaced here because dumping a JSON string that contains it throws by default.
json text(std::string_view s) { return text::utf8_lossy(s); }
// A missing text becomes null instead of being left out, so readers find the key in every such
// event.
json optional_text(const std::optional<std::string>& s) { return s ? text(*s) : json(nullptr); }

// One visitor for both families; the kind names come from the step kind's own overload.
struct ToValue {
  json operator()(const event::Started& e) const {
    // A braced list whose items are all pairs starting with a string becomes a JSON object. The
    // order written here is irrelevant, since nlohmann::json sorts its keys.
    return {{"type", "started"}, {"slug", text(e.slug)}, {"step_count", e.step_count}};
  }
  template <class Kind>
  json operator()(const event::StepStartedOf<Kind>& e) const {
    return {{"type", "step_started"}, {"idx", e.idx}, {"kind", step_kind_name(e.kind)},
            {"repo", optional_text(e.repo)}, {"message", text(e.message)}};
  }
  json operator()(const event::StepLog& e) const { return {{"type", "step_log"}, {"idx", e.idx}, {"line", text(e.line)}}; }
  json operator()(const event::StepWarning& e) const {
    return {{"type", "step_warning"}, {"idx", e.idx}, {"line", text(e.line)}};
  }
  json operator()(const event::StepCompleted& e) const { return {{"type", "step_completed"}, {"idx", e.idx}}; }
  template <class Kind>
  json operator()(const event::StepFailedOf<Kind>& e) const {
    return {{"type", "step_failed"}, {"idx", e.idx}, {"kind", step_kind_name(e.kind)}, {"error", text(e.error)},
            {"suggestion", optional_text(e.suggestion)}};
  }
  // The double braces matter: with a single pair of them this would be an array of two strings.
  json operator()(const event::RollbackStarted&) const { return {{"type", "rollback_started"}}; }
  json operator()(const event::RollbackLog& e) const { return {{"type", "rollback_log"}, {"line", text(e.line)}}; }
  json operator()(const event::RollbackCompleted& e) const { return {{"type", "rollback_completed"}, {"ok", e.ok}}; }
  json operator()(const event::Completed& e) const {
    return {{"type", "completed"}, {"tralvex_pending", e.tralvex_pending}};
  }
  json operator()(const event::Failed& e) const { return {{"type", "failed"}, {"error", text(e.error)}}; }
};

template <class Event>
void send(const ProgressSink& sink, Event&& event) {
  // Checked first because calling an empty std::function throws; it also saves building the value.
  if (!sink) return;
  json value;
  try {
    value = std::visit(ToValue{}, event);
  } catch (const json::exception&) {
    return;  // an event that cannot be built is dropped
  }
  // The sink takes an ordered_json, which keeps insertion order. Converting from the sorted json
  // therefore leaves the keys in name order.
  sink(std::move(value));
}

}  // namespace

std::string_view step_kind_name(WorkflowStepKind kind) { return kStepKinds.at(static_cast<std::size_t>(kind)); }
std::string_view step_kind_name(WorkflowRemoveStepKind kind) {
  return kRemoveStepKinds.at(static_cast<std::size_t>(kind));
}

json to_value(const WorkflowEvent& event) { return std::visit(ToValue{}, event); }
json to_value(const WorkflowRemoveEvent& event) { return std::visit(ToValue{}, event); }

void workflow_event_to_value(const ProgressSink& sink, WorkflowEvent event) { send(sink, std::move(event)); }
void remove_event_to_value(const ProgressSink& sink, WorkflowRemoveEvent event) { send(sink, std::move(event)); }

void emit_step_log(const ProgressSink& sink, std::uint32_t idx, std::string line) {
  workflow_event_to_value(sink, event::StepLog{idx, std::move(line)});
}
void emit_step_warning(const ProgressSink& sink, std::uint32_t idx, std::string line) {
  workflow_event_to_value(sink, event::StepWarning{idx, std::move(line)});
}

tralvex_release::LineSink step_log_at(const ProgressSink& sink, const std::uint32_t& current) {
  // The index is read on each call, not when the sink is made, so one sink can serve several steps
  // as the caller advances current.
  return [&sink, &current](const std::string& line) { emit_step_log(sink, current, line); };
}

void emit_step_log_line(const ProgressSink& sink, const std::uint32_t& current, const worktrees::StepEvent& item) {
  // The index inside the worktree event is ignored; the line is filed under the workflow's own
  // step.
  if (auto line = worktrees::progress_line(item)) emit_step_log(sink, current, std::move(*line));
}

worktrees::StepSink step_sink_at(const ProgressSink& sink, const std::uint32_t& current) {
  return [&sink, &current](const worktrees::StepEvent& item) { emit_step_log_line(sink, current, item); };
}

void emit_step_failure(const ProgressSink& sink, std::uint32_t idx, WorkflowStepKind kind,
                       const errors::CoreError& error, std::optional<std::string> suggestion) {
  // Computed once for both events, so the final failed event repeats the text of step_failed
  // exactly.
  const std::string shown = worktrees::error_text(error);
  workflow_event_to_value(sink, event::StepFailed{idx, kind, shown, std::move(suggestion)});
  workflow_event_to_value(sink, event::Failed{shown});
}

namespace remove {

void emit_remove_step_log(const ProgressSink& sink, std::uint32_t idx, std::string_view prefix, std::string_view line) {
  std::string shown(prefix);
  shown += ": ";
  shown += line;
  remove_event_to_value(sink, event::StepLog{idx, std::move(shown)});
}

void emit_remove_step_failure(const ProgressSink& sink, std::uint32_t idx, WorkflowRemoveStepKind kind,
                              const errors::CoreError& error) {
  const std::string shown = worktrees::error_text(error);
  // The hint is looked up whatever the step kind; when there is none the suggestion goes out as
  // null.
  remove_event_to_value(sink, event::RemoveStepFailed{idx, kind, shown, worktrees::explain_worktree_add_failure(error)});
  remove_event_to_value(sink, event::Failed{shown});
}

}  // namespace remove

}  // namespace workflows
