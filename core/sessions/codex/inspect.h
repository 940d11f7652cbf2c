// The inspections of one rollout line written once over any read-only view of a JSON value, so that
// the strict reader's nodes and the SIMD parser's elements give the same answers. A view `V` offers:
// presence (`explicit operator bool`), `is_object`, `is_array`, `is_string`, `text` (of a string),
// `unsigned_value` (a non-negative integer within 64 bits), `member(key)` (the last of duplicates;
// absent for a non-object or an absent view) and `for_each_item(f)` (of an array).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/strict.h"
#include "core/sessions/codex/classify.h"
#include "core/sessions/types.h"
#include "core/text/unicode.h"

namespace sessions::codex::inspect {

// The strict reader's nodes as a view.
class NodeView {
 public:
  NodeView() = default;
  explicit NodeView(const json_strict::Node* n) : n_(n) {}
  explicit operator bool() const { return n_ != nullptr; }
  bool is_object() const { return n_ && n_->is_object(); }
  bool is_array() const { return n_ && n_->is_array(); }
  bool is_string() const { return n_ && n_->is_string(); }
  std::string_view text() const { return n_->string; }
  std::optional<std::uint64_t> unsigned_value() const {
    if (n_ && n_->type == json_strict::Node::Type::UInt) return n_->uint_value;
    return std::nullopt;
  }
  NodeView member(std::string_view key) const { return NodeView(codex::member(n_, key)); }
  template <class F>
  void for_each_item(F&& f) const {
    if (is_array())
      for (const json_strict::Node& item : n_->items) f(NodeView(&item));
  }

 private:
  const json_strict::Node* n_ = nullptr;
};

inline bool one_of(std::optional<std::string_view> s, std::initializer_list<std::string_view> choices) {
  if (!s) return false;
  for (std::string_view c : choices)
    if (*s == c) return true;
  return false;
}

template <class V>
std::optional<std::string_view> string_member(const V& n, std::string_view key) {
  const V v = n.member(key);
  if (!v || !v.is_string()) return std::nullopt;
  return v.text();
}

template <class V>
V subject(const V& record) {
  const V payload = record.member("payload");
  return payload ? payload : record;
}

template <class V>
std::optional<std::string> turn_start_id(const V& record) {
  if (string_member(record, "type") != "turn_context") return std::nullopt;
  const V payload = record.member("payload");
  V id = payload.member("turn_id");
  if (!id) id = payload.member("id");
  if (!id || !id.is_string()) return std::nullopt;
  return trimmed_text(id.text());
}

template <class V>
bool is_lifecycle_event(const V& record) {
  return string_member(record, "type") == "event_msg" &&
         one_of(string_member(record.member("payload"), "type"),
                {"rate_limits", "task_started", "task_complete", "item_completed"});
}

template <class V>
RecordClass classify_record(const V& record) {
  if (one_of(string_member(record, "type"), {"session_meta", "turn_context"})) return RecordClass::Runtime;
  const V s = subject(record);
  const auto type = string_member(s, "type");
  if (one_of(type, {"rate_limits", "task_started", "task_complete"})) return RecordClass::Runtime;
  if (one_of(type, {"function_call", "web_search_call", "custom_tool_call"})) return RecordClass::ToolCall;
  if (one_of(type, {"function_call_output", "custom_tool_call_output"})) return RecordClass::ToolOutput;
  if (type == "reasoning") return RecordClass::Reasoning;
  if (s.is_object()) {
    if (s.member("encrypted_content")) return RecordClass::Reasoning;
    if (s.member("author") || s.member("recipient")) return RecordClass::AgentMessage;
  }
  const auto role = string_member(s, "role");
  if (role == "assistant") return RecordClass::Assistant;
  if (one_of(role, {"developer", "system"})) return RecordClass::Developer;
  if (role == "user") return RecordClass::UserRole;
  if (type == "agent_message") return RecordClass::Assistant;
  return RecordClass::Unclassified;
}

template <class V>
std::optional<std::string> record_timestamp(const V& record) {
  if (const V t = record.member("timestamp")) return t.is_string() ? trimmed_text(t.text()) : std::nullopt;
  return trimmed_text(string_member(record.member("payload"), "timestamp"));
}

template <class V>
std::optional<std::uint64_t> first_unsigned(const V& set, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (auto v = set.member(key).unsigned_value()) return v;
  return std::nullopt;
}

template <class V>
TokenUsage usage_of(const V& set) {
  return TokenUsage{
      .total = first_unsigned(set, {"total_tokens", "totalTokens"}),
      .input = first_unsigned(set, {"input_tokens", "inputTokens"}),
      .cached_input = first_unsigned(set, {"cached_input_tokens", "cachedInputTokens"}),
      .cache_write_input = first_unsigned(set, {"cache_write_input_tokens", "cacheWriteInputTokens"}),
      .output = first_unsigned(set, {"output_tokens", "outputTokens"}),
      .reasoning_output = first_unsigned(set, {"reasoning_output_tokens", "reasoningOutputTokens"}),
  };
}

template <class V>
V either(const V& n, std::string_view a, std::string_view b) {
  if (const V v = n.member(a)) return v;
  return n.member(b);
}

template <class V>
std::optional<SessionTokens> token_usage(const V& record) {
  const V payload = record.member("payload");
  if (string_member(payload, "type") != "token_count") return std::nullopt;
  const V info = payload.member("info");
  if (!info) return std::nullopt;
  return SessionTokens{
      .accumulated = usage_of(either(info, "total_token_usage", "totalTokenUsage")),
      .last_reported = usage_of(either(info, "last_token_usage", "lastTokenUsage")),
      .context_window = first_unsigned(info, {"model_context_window", "context_window", "modelContextWindow"}),
  };
}

template <class V>
std::optional<std::string> record_model(const V& record) {
  return trimmed_text(string_member(record.member("payload"), "model"));
}

template <class V>
void collect_texts(const V& n, std::vector<std::string_view>& out) {
  if (n.is_string()) {
    out.push_back(n.text());
  } else if (n.is_array()) {
    n.for_each_item([&](const V& item) { collect_texts(item, out); });
  } else if (n.is_object()) {
    V v = n.member("input_text");
    if (!v) v = n.member("text");
    if (v && v.is_string()) out.push_back(v.text());
  }
}

template <class V>
std::optional<std::string> user_prompt_text(const V& line) {
  if (!line.is_object()) return std::nullopt;
  const V s = subject(line);
  if (string_member(s, "role") != "user") return std::nullopt;
  const V content = s.member("content");
  if (!content) return std::nullopt;
  std::vector<std::string_view> pieces;
  collect_texts(content, pieces);
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += pieces[i];
  }
  std::string_view t = text::trim_white_space(joined);
  if (t.empty()) return std::nullopt;
  for (std::string_view injected : {"# AGENTS.md instructions", "<environment_context>", "<files>", "<INSTRUCTIONS>"})
    if (t.starts_with(injected)) return std::nullopt;
  return std::string(t);
}

template <class V>
std::optional<std::string> record_thread_name(const V& line) {
  const V payload = line.member("payload");
  std::optional<std::string_view> name;
  if (const V v = payload.member("thread_name")) {
    if (v.is_string()) name = v.text();
  } else if (string_member(payload, "type") == "thread_name") {
    name = string_member(payload, "name");
  }
  return trimmed_text(name);
}

template <class V>
RecordFacts record_facts(const V& record) {
  RecordFacts f;
  f.session_meta = string_member(record, "type") == "session_meta" && record.member("payload");
  f.thread_name = record_thread_name(record);
  f.tokens = token_usage(record);
  f.model = record_model(record);
  f.turn_id = turn_start_id(record);
  if (f.turn_id) f.timestamp = record_timestamp(record);
  f.lifecycle = is_lifecycle_event(record);
  if (!f.lifecycle) {
    f.record_class = classify_record(record);
    f.human_user = f.record_class == RecordClass::UserRole && user_prompt_text(record);
  }
  return f;
}

}  // namespace sessions::codex::inspect
