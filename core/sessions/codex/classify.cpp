/*
 * Answers questions about one parsed rollout line held as a node tree. The inspections are thin:
 * they wrap the record in a NodeView and hand it, or its members, to the rules in inspect.h, which
 * fast_json.cpp also applies to its own view. The small lookup helpers work on nodes directly and
 * turn a missing or mistyped value into null or none.
 */
#include "core/sessions/codex/classify.h"

#include "core/sessions/codex/inspect.h"
#include "core/text/unicode.h"

namespace sessions::codex {

using inspect::NodeView;

std::optional<std::string> trimmed_text(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  std::string_view t = text::trim_white_space(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

const Node* member(const Node* n, std::string_view key) {
  if (!n || !n->is_object()) return nullptr;
  // Runs to the end instead of stopping at the first match, so that in {"a":1,"a":2} the later 2
  // is found.
  const Node* found = nullptr;
  for (const auto& [k, v] : n->members)
    if (k == key) found = &v;
  return found;
}

std::optional<std::string_view> string_member(const Node* n, std::string_view key) {
  const Node* v = member(n, key);
  if (!v || !v->is_string()) return std::nullopt;
  // The view points into the node's string, so it is valid only while the node lives unchanged.
  return std::string_view(v->string);
}

const Node& subject(const Node& record) {
  // A payload of whatever type counts, even null or text: the record is the answer only where the
  // key is missing. The reference borrows from `record`.
  const Node* payload = member(&record, "payload");
  return payload ? *payload : record;
}

namespace {

inspect::LineMembers<NodeView> members(const Node& record) { return inspect::members_of(NodeView(&record)); }

}  // namespace

std::optional<std::string> turn_start_id(const Node& record) { return inspect::turn_start_id(members(record)); }
bool is_lifecycle_event(const Node& record) { return inspect::is_lifecycle_event(members(record)); }
RecordClass classify_record(const Node& record) { return inspect::classify_record(members(record)); }
std::optional<std::string> record_timestamp(const Node& record) { return inspect::record_timestamp(members(record)); }
std::optional<SessionTokens> token_usage(const Node& record) { return inspect::token_usage(members(record)); }
std::optional<std::string> record_model(const Node& record) { return inspect::record_model(members(record)); }
RecordFacts record_facts(const Node& record) { return inspect::record_facts(NodeView(&record)); }

void count_record(RecordCounts& counts, RecordClass c) {
  switch (c) {
    case RecordClass::UserRole: ++counts.user_role; break;
    case RecordClass::Assistant: ++counts.assistant; break;
    case RecordClass::Developer: ++counts.developer; break;
    case RecordClass::AgentMessage: ++counts.agent_messages; break;
    case RecordClass::ToolCall: ++counts.tool_calls; break;
    case RecordClass::ToolOutput: ++counts.tool_outputs; break;
    case RecordClass::Reasoning: ++counts.reasoning; break;
    case RecordClass::Runtime: ++counts.runtime; break;
    case RecordClass::Unclassified: ++counts.unclassified; break;
  }
}

}  // namespace sessions::codex
