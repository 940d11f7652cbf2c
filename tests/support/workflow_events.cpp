/*
 * Records the JSON events an operation emits and checks their order separately. The callback from
 * sink() appends under a mutex and events() copies the list under the same mutex, so the filtering
 * methods work on a snapshot while more events may arrive. check_event_stream() does not touch the
 * log: it walks a vector once as a small state machine and returns the text of the first breach,
 * or an empty string.
 */
#include "tests/support/workflow_events.h"

#include <optional>

namespace test {

using json = nlohmann::json;

workflows::ProgressSink EventLog::sink() {
  return [this](json payload) {
    std::lock_guard lk(mu_);
    events_.push_back(std::move(payload));
  };
}

std::vector<json> EventLog::events() const {
  std::lock_guard lk(mu_);
  return events_;
}

std::vector<std::string> EventLog::types() const {
  std::vector<std::string> out;
  // events() takes and releases mu_ itself, so the lock must not be held here: std::mutex is not
  // recursive.
  for (const json& e : events()) out.push_back(e.at("type").get<std::string>());
  return out;
}

std::vector<std::string> EventLog::lines() const {
  std::vector<std::string> out;
  for (const json& e : events())
    if (e.contains("line")) out.push_back(e.at("line").get<std::string>());
  return out;
}

std::vector<std::string> EventLog::lines_of(const std::string& type) const {
  std::vector<std::string> out;
  // An event of the requested type without a "line" makes at() throw, whereas lines() skips it.
  for (const json& e : events())
    if (e.at("type") == type) out.push_back(e.at("line").get<std::string>());
  return out;
}

void EventLog::clear() {
  std::lock_guard lk(mu_);
  events_.clear();
}

std::string check_event_stream(const std::vector<json>& events, bool expect_events, bool final_event) {
  if (!expect_events) return events.empty() ? "" : "events sent before the operation started";
  if (events.empty()) return "no events";
  const auto at = [](std::size_t i, const std::string& what) { return "event " + std::to_string(i) + ": " + what; };
  if (events.front().value("type", "") != "started") return at(0, "the first event is not started");
  const std::uint64_t count = events.front().at("step_count").get<std::uint64_t>();
  // The open step and the last one started; -1 for none (step indexes are small).
  std::int64_t open = -1, last = -1;
  // Kept after the rollback ends, because the final event is still compared with it.
  std::optional<std::string> failed_text;
  bool rolling_back = false, rolled_back = false, ended = false;
  for (std::size_t i = 1; i < events.size(); ++i) {
    const json& e = events[i];
    const std::string type = e.value("type", "");
    if (ended) return at(i, "an event after the final one");
    if (type == "started") return at(i, "a second started");
    if (type == "step_started") {
      if (open >= 0) return at(i, "a step started before step " + std::to_string(open) + " closed");
      const auto idx = e.at("idx").get<std::int64_t>();
      if (idx < 0 || static_cast<std::uint64_t>(idx) >= count) return at(i, "step index at or above step_count");
      // The first index must be 0, but later ones may leave gaps: 0, 2, 5 passes, while 0, 2, 2
      // fails at the repeated 2.
      if (last >= 0 ? idx <= last : idx != 0) return at(i, "step indexes do not rise from 0");
      if (!e.contains("repo") || !e.contains("kind") || !e.contains("message")) return at(i, "step_started lacks a key");
      open = last = idx;
    } else if (type == "step_log" || type == "step_warning" || type == "step_completed" || type == "step_failed") {
      // With no open step the first test short-circuits, so "idx" is read only when there is a
      // step to compare it with.
      if (open < 0 || e.at("idx").get<std::int64_t>() != open) return at(i, type + " outside its step");
      if (type == "step_failed") {
        if (!e.contains("suggestion")) return at(i, "step_failed lacks suggestion");
        failed_text = e.at("error").get<std::string>();
      }
      // Logs and warnings leave the step open; only these two close it and let another step or the
      // final event follow.
      if (type == "step_completed" || type == "step_failed") open = -1;
    } else if (type == "rollback_started") {
      // One rollback per stream: rolled_back stays true after rollback_completed, so a second
      // rollback_started is refused.
      if (!failed_text || rolling_back || rolled_back) return at(i, "rollback_started without a step_failed before it");
      rolling_back = true;
    } else if (type == "rollback_log") {
      if (!rolling_back) return at(i, "rollback_log outside a rollback");
    } else if (type == "rollback_completed") {
      if (!rolling_back) return at(i, "rollback_completed outside a rollback");
      rolling_back = false;
      rolled_back = true;
    } else if (type == "completed" || type == "failed") {
      if (open >= 0) return at(i, "the final event inside step " + std::to_string(open));
      if (rolling_back) return at(i, "the final event inside the rollback");
      if (type == "completed" && failed_text) return at(i, "completed after a step_failed");
      // A "failed" with no earlier step_failed is accepted with any error text.
      if (type == "failed" && failed_text && e.at("error") != *failed_text)
        return at(i, "failed does not repeat the step_failed text");
      ended = true;
    } else {
      return at(i, "unknown type " + type);
    }
  }
  if (!ended && final_event) return "no final completed or failed";
  return "";
}

}  // namespace test
