// The inspections of one rollout line written once over any read-only view of a JSON value, so that
// the strict reader's nodes and the SIMD parser's elements give the same answers. A view `V` offers:
// presence (`explicit operator bool`), `is_object`, `is_array`, `is_string`, `text` (of a string),
// `unsigned_value` (a non-negative integer within 64 bits), `member(key)` (the last of duplicates;
// absent for a non-object or an absent view) and `for_each_item(f)` (of an array). Each inspection
// takes the line's `LineMembers`.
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

// The members that every inspection starts from, looked up once per line.
template <class V>
struct LineMembers {
  V record, payload;
  V subject;  // the payload when the record has one, else the record
  std::optional<std::string_view> type;          // the record type
  std::optional<std::string_view> payload_type;  // /payload/type
  std::optional<std::string_view> subject_type;
};

template <class V>
LineMembers<V> members_of(const V& record) {
  LineMembers<V> p{.record = record, .payload = record.member("payload")};
  p.subject = p.payload ? p.payload : record;
  p.type = string_member(record, "type");
  p.payload_type = string_member(p.payload, "type");
  p.subject_type = p.payload ? p.payload_type : p.type;
  return p;
}

template <class V>
std::optional<std::string> turn_start_id(const LineMembers<V>& p) {
  if (p.type != "turn_context") return std::nullopt;
  V id = p.payload.member("turn_id");
  if (!id) id = p.payload.member("id");
  if (!id || !id.is_string()) return std::nullopt;
  return trimmed_text(id.text());
}

// The turn id a task_started event names (the desktop app writes it before the turn's context).
template <class V>
std::optional<std::string> started_turn_id(const LineMembers<V>& p) {
  if (p.type != "event_msg" || p.payload_type != "task_started") return std::nullopt;
  return trimmed_text(string_member(p.payload, "turn_id"));
}

template <class V>
bool is_lifecycle_event(const LineMembers<V>& p) {
  return p.type == "event_msg" && one_of(p.payload_type, {"rate_limits", "task_started", "task_complete", "item_completed"});
}

template <class V>
RecordClass classify_record(const LineMembers<V>& p) {
  if (one_of(p.type, {"session_meta", "turn_context"})) return RecordClass::Runtime;
  const V& s = p.subject;
  const auto type = p.subject_type;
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
std::optional<std::string> record_timestamp(const LineMembers<V>& p) {
  if (const V t = p.record.member("timestamp")) return t.is_string() ? trimmed_text(t.text()) : std::nullopt;
  return trimmed_text(string_member(p.payload, "timestamp"));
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
std::optional<SessionTokens> token_usage(const LineMembers<V>& p) {
  if (p.payload_type != "token_count") return std::nullopt;
  const V info = p.payload.member("info");
  if (!info) return std::nullopt;
  return SessionTokens{
      .accumulated = usage_of(either(info, "total_token_usage", "totalTokenUsage")),
      .last_reported = usage_of(either(info, "last_token_usage", "lastTokenUsage")),
      .context_window = first_unsigned(info, {"model_context_window", "context_window", "modelContextWindow"}),
  };
}

template <class V>
std::optional<std::string> record_model(const LineMembers<V>& p) {
  return trimmed_text(string_member(p.payload, "model"));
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

// Rollouts from the desktop app and the editor extension wrap the typed prompt under this heading,
// after the mentioned files and open editor tabs attached to it.
inline constexpr std::string_view kRequestHeading = "## My request for Codex:";

// The text after the last request heading that begins a line; the whole text without one.
inline std::string_view request_text(std::string_view t) {
  for (std::size_t at = t.rfind(kRequestHeading); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : t.rfind(kRequestHeading, at - 1))
    if (at == 0 || t[at - 1] == '\n') return t.substr(at + kRequestHeading.size());
  return t;
}

// The trimmed text unless blank or one of the context blocks the agent injects; of a wrapped
// request, what the person typed under its heading.
inline std::optional<std::string> typed_prompt(std::string_view text) {
  std::string_view t = text::trim_white_space(text);
  if (t.empty()) return std::nullopt;
  for (std::string_view injected : {"# AGENTS.md instructions", "<environment_context>", "<files>", "<INSTRUCTIONS>"})
    if (t.starts_with(injected)) return std::nullopt;
  t = text::trim_white_space(request_text(t));
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

template <class V>
std::optional<std::string> user_prompt_text(const LineMembers<V>& p) {
  if (!p.record.is_object()) return std::nullopt;
  if (string_member(p.subject, "role") != "user") return std::nullopt;
  const V content = p.subject.member("content");
  if (!content) return std::nullopt;
  std::vector<std::string_view> texts;
  collect_texts(content, texts);
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += texts[i];
  }
  return typed_prompt(joined);
}

// The prompt of a user-message event: the desktop app keeps the typed prompt there when no user
// response item holds it.
template <class V>
std::optional<std::string> event_prompt_text(const LineMembers<V>& p) {
  if (p.type != "event_msg" || p.payload_type != "user_message") return std::nullopt;
  const auto message = string_member(p.payload, "message");
  return message ? typed_prompt(*message) : std::nullopt;
}

template <class V>
std::optional<std::string> record_thread_name(const LineMembers<V>& p) {
  std::optional<std::string_view> name;
  if (const V v = p.payload.member("thread_name")) {
    if (v.is_string()) name = v.text();
  } else if (p.payload_type == "thread_name") {
    name = string_member(p.payload, "name");
  }
  return trimmed_text(name);
}

template <class V>
RecordFacts record_facts(const V& record) {
  const LineMembers<V> p = members_of(record);
  RecordFacts f;
  f.session_meta = p.type == "session_meta" && p.payload;
  f.thread_name = record_thread_name(p);
  f.tokens = token_usage(p);
  f.model = record_model(p);
  f.turn_context = p.type == "turn_context";
  f.turn_id = turn_start_id(p);
  f.task_started = p.type == "event_msg" && p.payload_type == "task_started";
  if (f.task_started) f.started_turn_id = started_turn_id(p);
  f.lifecycle = is_lifecycle_event(p);
  if (!f.lifecycle) {
    f.record_class = classify_record(p);
    if (f.record_class == RecordClass::UserRole) f.prompt = user_prompt_text(p);
    f.human_user = f.prompt.has_value();
    if (!f.prompt) {
      f.prompt = event_prompt_text(p);
      f.event_prompt = f.prompt.has_value();
    }
  }
  if (f.turn_context || f.task_started || f.prompt) f.timestamp = record_timestamp(p);
  return f;
}

}  // namespace sessions::codex::inspect
