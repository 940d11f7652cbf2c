/*
 * Turns step events into JSON and into workflow lines, and sends them for a running task. The
 * sending methods of StepReporter build one event and call the sink directly, on the caller's
 * thread. An end event is also stored, under the mutex, for outcome() to read; the mutex guards
 * that stored value and not the sink.
 */
#include "core/worktrees/step_events.h"

#include "core/engine/git_exec.h"
#include "core/text/unicode.h"

namespace worktrees {

namespace fs = std::filesystem;
namespace ev = step_event;
using nlohmann::json;

namespace {
// Narrows to the 32 bits events carry; a larger number would wrap.
std::uint32_t index(std::size_t n) { return static_cast<std::uint32_t>(n); }
}  // namespace

json to_value(const StepEvent& e) {
  json v = json::object();
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ev::Started>) {
          v["type"] = "started";
          // A path may hold bytes that are not UTF-8, and dumping such a string as JSON would
          // throw.
          if (x.dest) v["dest"] = text::utf8_lossy(x.dest->native());
          v["step_count"] = x.step_count;
        } else if constexpr (std::is_same_v<T, ev::StepStarted>) {
          v["type"] = "step_started";
          v["idx"] = x.idx;
          v["kind"] = x.kind;
          v["message"] = x.message;
        } else if constexpr (std::is_same_v<T, ev::StepLog>) {
          v["type"] = "step_log";
          v["idx"] = x.idx;
          v["line"] = x.line;
        } else if constexpr (std::is_same_v<T, ev::StepCompleted>) {
          v["type"] = "step_completed";
          v["idx"] = x.idx;
        } else if constexpr (std::is_same_v<T, ev::StepFailed>) {
          v["type"] = "step_failed";
          v["idx"] = x.idx;
          v["kind"] = x.kind;
          v["error"] = x.error;
          // has_suggestion is looked at first: when false the key is left out even if a text is
          // set.
          if (x.has_suggestion) v["suggestion"] = x.suggestion ? json(*x.suggestion) : json(nullptr);
        } else {
          // Only Ended is left. Its value replaces the whole object, "type" included. A new event
          // type without a `value` member would fail to compile here.
          v = x.value;
        }
      },
      e);
  return v;
}

std::optional<std::string> progress_line(const StepEvent& e) {
  if (auto* s = std::get_if<ev::StepStarted>(&e)) return s->message;
  if (auto* l = std::get_if<ev::StepLog>(&e)) return l->line;
  if (auto* f = std::get_if<ev::StepFailed>(&e)) return "fallo: " + f->error;
  return std::nullopt;
}

std::string error_text(const errors::CoreError& e) { return errors::fmt_core_error(e); }

// dest is left empty, so a start sent through the reporter has no "dest" key.
void StepReporter::started(std::size_t step_count) { sink_(ev::Started{.dest = std::nullopt, .step_count = index(step_count)}); }

void StepReporter::step_started(std::size_t idx, std::string_view kind, std::string_view message) {
  sink_(ev::StepStarted{.idx = index(idx), .kind = std::string(kind), .message = std::string(message)});
}

void StepReporter::log(std::size_t idx, std::string_view line) {
  sink_(ev::StepLog{.idx = index(idx), .line = text::utf8_lossy(line)});
}

void StepReporter::completed(std::size_t idx) { sink_(ev::StepCompleted{.idx = index(idx)}); }

void StepReporter::failed(std::size_t idx, std::string_view kind, const errors::CoreError& error,
                          std::string suggestion) {
  // has_suggestion keeps its default of true and the optional is filled, so an empty text is sent
  // as "" and not as null.
  sink_(ev::StepFailed{
      .idx = index(idx), .kind = std::string(kind), .error = error_text(error), .suggestion = std::move(suggestion)});
}

void StepReporter::end(json event) {
  {
    // The lock is released before the sink runs, so a sink that calls outcome() gets this end
    // instead of deadlocking.
    std::lock_guard lk(mu_);
    outcome_ = event;
  }
  sink_(ev::Ended{std::move(event)});
}

std::optional<json> StepReporter::outcome() const {
  std::lock_guard lk(mu_);
  return outcome_;
}

errors::Result<void> StepReporter::run_logged(const fs::path& worktree, const std::vector<std::string>& args,
                                              std::size_t idx) {
  auto lines = engine::git_exec::run_git_lines(worktree, args);
  // On failure no step_log is sent; the caller decides how to report the returned error.
  if (!lines) return errors::fail(std::move(lines.error()));
  // The lines are sent together once git has finished, not while it runs.
  for (const std::string& line : *lines) log(idx, line);
  return {};
}

}  // namespace worktrees
