// For tests of the workflow operations: a recorder of the events an operation sends, and one
// checker of the order every event stream must keep.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/workflows/events.h"

namespace test {

class EventLog {
 public:
  // A sink that appends to this log; it must not outlive the log.
  workflows::ProgressSink sink();
  std::vector<nlohmann::json> events() const;
  // The "type" of every event, in order.
  std::vector<std::string> types() const;
  // The "line" of every step_log, step_warning and rollback_log, in order.
  std::vector<std::string> lines() const;
  // The lines of one type only ("step_log", "step_warning", "rollback_log").
  std::vector<std::string> lines_of(const std::string& type) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<nlohmann::json> events_;
};

// Empty when the stream keeps the order, else what is wrong: nothing at all for an operation that
// failed before starting (pass expect_events false); otherwise one "started" first; step indexes
// rising from 0 and below "step_count"; each step closed before the next starts; step events only
// inside their step; rollback events only after a step_failed; one final "completed" or "failed",
// last; a "failed" repeats the text of the step_failed before it. `final_event` false allows a
// stream without its final event (a write failure after the last step).
std::string check_event_stream(const std::vector<nlohmann::json>& events, bool expect_events = true,
                               bool final_event = true);

}  // namespace test
