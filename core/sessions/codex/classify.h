// Inspections of one parsed rollout line: turn starts, lifecycle events, the record's class, its
// time, model and token usage. Pure functions: a missing or mistyped member is a negative answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/strict.h"
#include "core/sessions/types.h"

namespace sessions::codex {

using json_strict::Node;

// The member of an object (the last one when given twice, as the written JSON keeps it); null for a
// non-object, a missing member or a null `n`.
const Node* member(const Node* n, std::string_view key);
// The string of member `key`, or none.
std::optional<std::string_view> string_member(const Node* n, std::string_view key);
// The text trimmed of white space at both ends; none when absent or blank.
std::optional<std::string> trimmed_text(std::optional<std::string_view> s);
// The record's `payload` when it is an object that has one, else the record itself.
const Node& subject(const Node& record);

enum class RecordClass : std::uint8_t {
  UserRole,
  Assistant,
  Developer,
  AgentMessage,
  ToolCall,
  ToolOutput,
  Reasoning,
  Runtime,
  Unclassified,
};

std::optional<std::string> turn_start_id(const Node& record);
bool is_lifecycle_event(const Node& record);
RecordClass classify_record(const Node& record);
std::optional<std::string> record_timestamp(const Node& record);
std::optional<SessionTokens> token_usage(const Node& record);
std::optional<std::string> record_model(const Node& record);

// Adds one to the counter of the class.
void count_record(RecordCounts& counts, RecordClass c);

// What the manifest asks of one line, read in one go: the answers of the inspections above (and of
// record_thread_name and user_prompt_text). The class and the prompt are those of a line that is no
// lifecycle event; the timestamp is only read for a turn context, a task_started event and a
// prompt.
struct RecordFacts {
  bool session_meta = false;  // record type "session_meta" with a payload
  bool lifecycle = false;
  bool turn_context = false;  // record type "turn_context", with a turn id or without
  bool task_started = false;  // a task_started event, with a turn id or without
  RecordClass record_class = RecordClass::Unclassified;
  bool human_user = false;  // user role with a prompt a person typed
  bool event_prompt = false;  // a user-message event with a prompt a person typed
  std::optional<std::string> prompt;  // the typed text of either
  std::optional<std::string> started_turn_id;  // the turn a task_started event names
  std::optional<std::string> thread_name, model, turn_id, timestamp;
  std::optional<SessionTokens> tokens;
  bool operator==(const RecordFacts&) const = default;
};
RecordFacts record_facts(const Node& record);

}  // namespace sessions::codex
