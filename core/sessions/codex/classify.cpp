#include "core/sessions/codex/classify.h"

#include <initializer_list>

#include "core/text/unicode.h"

namespace sessions::codex {

namespace {

bool one_of(std::optional<std::string_view> s, std::initializer_list<std::string_view> choices) {
  if (!s) return false;
  for (std::string_view c : choices)
    if (*s == c) return true;
  return false;
}

std::optional<std::uint64_t> first_unsigned(const Node* set, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (const Node* v = member(set, key); v && v->type == Node::Type::UInt) return v->uint_value;
  return std::nullopt;
}

TokenUsage usage_of(const Node* set) {
  return TokenUsage{
      .total = first_unsigned(set, {"total_tokens", "totalTokens"}),
      .input = first_unsigned(set, {"input_tokens", "inputTokens"}),
      .cached_input = first_unsigned(set, {"cached_input_tokens", "cachedInputTokens"}),
      .cache_write_input = first_unsigned(set, {"cache_write_input_tokens", "cacheWriteInputTokens"}),
      .output = first_unsigned(set, {"output_tokens", "outputTokens"}),
      .reasoning_output = first_unsigned(set, {"reasoning_output_tokens", "reasoningOutputTokens"}),
  };
}

const Node* either(const Node* n, std::string_view a, std::string_view b) {
  if (const Node* v = member(n, a)) return v;
  return member(n, b);
}

}  // namespace

std::optional<std::string> trimmed_text(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  std::string_view t = text::trim_white_space(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

const Node* member(const Node* n, std::string_view key) {
  if (!n || !n->is_object()) return nullptr;
  const Node* found = nullptr;
  for (const auto& [k, v] : n->members)
    if (k == key) found = &v;
  return found;
}

std::optional<std::string_view> string_member(const Node* n, std::string_view key) {
  const Node* v = member(n, key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->string);
}

const Node& subject(const Node& record) {
  const Node* payload = member(&record, "payload");
  return payload ? *payload : record;
}

std::optional<std::string> turn_start_id(const Node& record) {
  if (string_member(&record, "type") != "turn_context") return std::nullopt;
  const Node* payload = member(&record, "payload");
  const Node* id = member(payload, "turn_id");
  if (!id) id = member(payload, "id");
  if (!id || !id->is_string()) return std::nullopt;
  return trimmed_text(id->string);
}

bool is_lifecycle_event(const Node& record) {
  return string_member(&record, "type") == "event_msg" &&
         one_of(string_member(member(&record, "payload"), "type"),
                {"rate_limits", "task_started", "task_complete", "item_completed"});
}

RecordClass classify_record(const Node& record) {
  if (one_of(string_member(&record, "type"), {"session_meta", "turn_context"})) return RecordClass::Runtime;
  const Node& s = subject(record);
  const auto type = string_member(&s, "type");
  if (one_of(type, {"rate_limits", "task_started", "task_complete"})) return RecordClass::Runtime;
  if (one_of(type, {"function_call", "web_search_call", "custom_tool_call"})) return RecordClass::ToolCall;
  if (one_of(type, {"function_call_output", "custom_tool_call_output"})) return RecordClass::ToolOutput;
  if (type == "reasoning") return RecordClass::Reasoning;
  if (s.is_object()) {
    if (member(&s, "encrypted_content")) return RecordClass::Reasoning;
    if (member(&s, "author") || member(&s, "recipient")) return RecordClass::AgentMessage;
  }
  const auto role = string_member(&s, "role");
  if (role == "assistant") return RecordClass::Assistant;
  if (one_of(role, {"developer", "system"})) return RecordClass::Developer;
  if (role == "user") return RecordClass::UserRole;
  if (type == "agent_message") return RecordClass::Assistant;
  return RecordClass::Unclassified;
}

std::optional<std::string> record_timestamp(const Node& record) {
  if (const Node* t = member(&record, "timestamp")) return t->is_string() ? trimmed_text(t->string) : std::nullopt;
  return trimmed_text(string_member(member(&record, "payload"), "timestamp"));
}

std::optional<SessionTokens> token_usage(const Node& record) {
  const Node* payload = member(&record, "payload");
  if (string_member(payload, "type") != "token_count") return std::nullopt;
  const Node* info = member(payload, "info");
  if (!info) return std::nullopt;
  return SessionTokens{
      .accumulated = usage_of(either(info, "total_token_usage", "totalTokenUsage")),
      .last_reported = usage_of(either(info, "last_token_usage", "lastTokenUsage")),
      .context_window = first_unsigned(info, {"model_context_window", "context_window", "modelContextWindow"}),
  };
}

std::optional<std::string> record_model(const Node& record) {
  return trimmed_text(string_member(member(&record, "payload"), "model"));
}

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
