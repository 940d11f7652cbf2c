/*
 * Turns the session results into JSON by appending to a string the caller owns. Each serialize
 * method writes the braces of its object and passes the fields to a Members helper, which adds
 * keys, commas and null for absent values. Nested objects and lists go through the same buffer, so
 * no intermediate document is built. Keys appear in the order of the calls, so reordering a chain
 * changes the output.
 */
#include "core/sessions/types.h"

#include "core/json/write.h"

namespace sessions {

namespace {

// Appends members of one JSON object; the caller writes the braces.
class Members {
 public:
  // Keeps a reference, so the string must outlive this object. Use one instance per JSON object,
  // because the comma state belongs to it.
  explicit Members(std::string& out) : out_(out) {}
  Members& text(std::string_view key, std::string_view value) {
    json_write::append_string_lossy(next(key), value);
    return *this;
  }
  // Needed for plain strings: std::string converts both to string_view and to
  // optional<std::string>, so without this overload the call would be ambiguous.
  Members& text(std::string_view key, const std::string& value) { return text(key, std::string_view(value)); }
  Members& text(std::string_view key, const std::optional<std::string>& value) {
    if (value) return text(key, *value);
    // An absent value keeps its key and is written as a bare null, while an empty string is
    // written as "".
    next(key) += "null";
    return *this;
  }
  Members& u64(std::string_view key, std::uint64_t value) {
    json_write::append_u64(next(key), value);
    return *this;
  }
  Members& u64(std::string_view key, const std::optional<std::uint64_t>& value) {
    if (value) return u64(key, *value);
    next(key) += "null";
    return *this;
  }
  Members& i64(std::string_view key, std::int64_t value) {
    json_write::append_i64(next(key), value);
    return *this;
  }
  Members& boolean(std::string_view key, bool value) {
    json_write::append_bool(next(key), value);
    return *this;
  }
  // Accepts any type with a const serialize(std::string&) that writes one complete value, since
  // nothing is added around it.
  template <class T>
  Members& object(std::string_view key, const T& value) {
    value.serialize(next(key));
    return *this;
  }
  template <class T>
  Members& list(std::string_view key, const std::vector<T>& rows) {
    serialize_list(rows, next(key));
    return *this;
  }
  // Starts a member and returns the buffer, so the caller must append exactly one value next. Two
  // members "a" and "b" with values 1 and 2 give "a":1,"b":2, with the comma written by the second
  // call. It is public for values that no other method covers, such as the null for missing
  // tokens.
  std::string& next(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    json_write::append_key(out_, key);
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// Shared by both summary forms so their keys cannot drift apart. It takes the caller's Members, so
// a key added afterwards still gets its comma.
void summary_members(const SessionSummary& s, Members& m) {
  m.text("id", s.id)
      .text("tool", s.tool)
      .text("title", s.title)
      .text("titleSource", s.title_source)
      .text("firstPrompt", s.first_prompt)
      .text("lastPrompt", s.last_prompt)
      .text("branch", s.branch)
      .text("cwd", s.cwd)
      .text("subpath", s.subpath)
      .i64("created", s.created)
      .i64("lastActivity", s.last_activity)
      .text("path", s.path);
}

}  // namespace

void SessionSummary::serialize(std::string& out) const {
  out += '{';
  Members m(out);
  summary_members(*this, m);
  out += '}';
}

// The extra key must go through the same Members object as the summary; a new one would leave out
// the comma before "cwdExists".
void ListedSession::serialize(std::string& out) const {
  out += '{';
  Members m(out);
  summary_members(summary, m);
  m.boolean("cwdExists", cwd_exists);
  out += '}';
}

// The reserve is an estimate, not a limit. For 8,000,000 bytes of text it makes room for 9,001,024
// more bytes, and the string still grows by itself if the escapes need more than an eighth.
void SessionTranscript::serialize(std::string& out) const {
  // Room for the whole transcript and its escapes at once: it runs to megabytes.
  out.reserve(out.size() + text.size() + text.size() / 8 + 1024);
  out += '{';
  // The temporary Members lives until the end of the whole statement, so the chained references
  // stay valid up to the last call.
  Members(out)
      .text("id", id)
      .text("title", title)
      .text("branch", branch)
      .text("cwd", cwd)
      .text("model", model)
      .i64("created", created)
      .i64("lastActivity", last_activity)
      .u64("messageCount", message_count)
      .text("text", text);
  out += '}';
}

void RecordCounts::serialize(std::string& out) const {
  out += '{';
  Members(out)
      .u64("userRole", user_role)
      .u64("assistant", assistant)
      .u64("developer", developer)
      .u64("agentMessages", agent_messages)
      .u64("toolCalls", tool_calls)
      .u64("toolOutputs", tool_outputs)
      .u64("reasoning", reasoning)
      .u64("runtime", runtime)
      .u64("unclassified", unclassified)
      .u64("invalid", invalid);
  out += '}';
}

// An absent count is written as null and a known zero as 0, so readers can tell them apart.
void TokenUsage::serialize(std::string& out) const {
  out += '{';
  Members(out)
      .u64("total", total)
      .u64("input", input)
      .u64("cachedInput", cached_input)
      .u64("cacheWriteInput", cache_write_input)
      .u64("output", output)
      .u64("reasoningOutput", reasoning_output);
  out += '}';
}

void SessionTokens::serialize(std::string& out) const {
  out += '{';
  Members(out).object("accumulated", accumulated).object("lastReported", last_reported).u64("contextWindow", context_window);
  out += '}';
}

void TranscriptSection::serialize(std::string& out) const {
  out += '{';
  Members(out)
      .text("id", id)
      .text("kind", kind)
      .text("label", label)
      .u64("startCursor", start_cursor)
      .u64("endCursor", end_cursor)
      .u64("sourceLineStart", source_line_start)
      .u64("sourceLineEnd", source_line_end)
      .text("timestamp", timestamp)
      .boolean("hasHumanUser", has_human_user);
  out += '}';
}

void TranscriptOmission::serialize(std::string& out) const {
  out += '{';
  Members(out).u64("sourceLine", source_line).u64("bytes", bytes).text("reason", reason);
  out += '}';
}

void SessionManifest::serialize(std::string& out) const {
  out += '{';
  Members m(out);
  m.text("id", id)
      .text("title", title)
      .text("cwd", cwd)
      .text("branch", branch)
      .text("model", model)
      .i64("created", created)
      .i64("lastActivity", last_activity)
      .u64("sourceBytes", source_bytes)
      .text("revision", revision)
      .boolean("newerDataAvailable", newer_data_available)
      .boolean("partialTail", partial_tail)
      .text("parseStatus", parse_status)
      .object("recordCounts", record_counts);
  // The object method takes no optional, so a missing value is written through next. That returns
  // the string and not Members, which is why the chain is split here.
  if (tokens) m.object("tokens", *tokens);
  else m.next("tokens") += "null";
  // Continues with the same m, so the comma after "tokens" is right in both cases. Empty lists are
  // written as [].
  m.list("sections", sections).text("initialSection", initial_section).list("omissions", omissions).u64(
      "additionalOmissions", additional_omissions);
  out += '}';
}

void TranscriptPage::serialize(std::string& out) const {
  out += '{';
  Members(out)
      .text("revision", revision)
      .text("section", section)
      .u64("cursor", cursor)
      .u64("nextCursor", next_cursor)
      .u64("sourceLineStart", source_line_start)
      .u64("sourceLineEnd", source_line_end)
      .u64("sourceBytes", source_bytes)
      .u64("recordCount", record_count)
      .object("recordCounts", record_counts)
      .text("text", text)
      .text("parseStatus", parse_status)
      .boolean("newerDataAvailable", newer_data_available);
  out += '}';
}

}  // namespace sessions
