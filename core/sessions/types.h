// The results of the session providers and their JSON forms: fixed key order, absent optional values
// written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sessions {

// One session as the session lists show it.
struct SessionSummary {
  std::string id;
  std::string tool;
  std::string title;
  std::string title_source;  // "custom", "agent_name", "first_prompt" or "untitled"
  // Absent is different from empty here: an unset value becomes null in the JSON, and the two also
  // compare as unequal.
  std::optional<std::string> first_prompt;
  std::optional<std::string> last_prompt;
  std::optional<std::string> branch;
  std::string cwd;
  std::optional<std::string> subpath;
  std::int64_t created = 0;        // Unix seconds
  std::int64_t last_activity = 0;  // Unix seconds
  std::string path;

  // Compares each field, so a field added later takes part without further work. The cache tests
  // rely on this when they compare whole listings.
  bool operator==(const SessionSummary&) const = default;
  // The JSON object, appended to `out`.
  void serialize(std::string& out) const;
};

// Wraps the summary instead of extending it, yet its JSON stays flat: the summary's keys and
// "cwdExists" share one object.
struct ListedSession {
  SessionSummary summary;
  bool cwd_exists = false;
  bool operator==(const ListedSession&) const = default;
  // The summary's object with "cwdExists" after its keys.
  void serialize(std::string& out) const;
};

// Has no serialize method, so it cannot be passed to serialize_list. The optional time keeps "no
// activity known" apart from the value 0.
struct FolderSessionStats {
  std::uint64_t count = 0;
  std::optional<std::int64_t> last_activity;
  bool operator==(const FolderSessionStats&) const = default;
};

// A whole transcript as read_session answers it.
struct SessionTranscript {
  std::string id;
  std::string title;
  std::optional<std::string> branch;
  std::string cwd;
  std::optional<std::string> model;
  std::int64_t created = 0;
  std::int64_t last_activity = 0;
  std::uint64_t message_count = 0;
  // Can be by far the largest field, so serialize sizes its buffer from it before writing.
  std::string text;
  void serialize(std::string& out) const;
};

// Counters per record class, in class order, then the unusable lines.
struct RecordCounts {
  std::uint64_t user_role = 0;
  std::uint64_t assistant = 0;
  std::uint64_t developer = 0;
  std::uint64_t agent_messages = 0;
  std::uint64_t tool_calls = 0;
  std::uint64_t tool_outputs = 0;
  std::uint64_t reasoning = 0;
  std::uint64_t runtime = 0;
  std::uint64_t unclassified = 0;
  std::uint64_t invalid = 0;
  bool operator==(const RecordCounts&) const = default;
  void serialize(std::string& out) const;
};

// Each count is optional because zero and unknown are different answers.
struct TokenUsage {
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> cached_input;
  std::optional<std::uint64_t> cache_write_input;
  std::optional<std::uint64_t> output;
  std::optional<std::uint64_t> reasoning_output;
  bool operator==(const TokenUsage&) const = default;
  // True only if no count is set. A total of 0 is a set value, so it makes this false.
  bool all_absent() const { return *this == TokenUsage{}; }
  void serialize(std::string& out) const;
};

struct SessionTokens {
  TokenUsage accumulated;
  TokenUsage last_reported;
  std::optional<std::uint64_t> context_window;
  bool operator==(const SessionTokens&) const = default;
  // Compares with a default object, so both usages and the context window must be unset for this
  // to be true.
  bool all_absent() const { return *this == SessionTokens{}; }
  void serialize(std::string& out) const;
};

struct TranscriptSection {
  std::string id;
  std::string kind;  // "setup" or "turn"
  std::string label;
  // Together with the exclusive end this forms a half-open range: start 0 and end 3 cover
  // positions 0, 1 and 2, and equal values mean an empty range.
  std::uint64_t start_cursor = 0;
  std::uint64_t end_cursor = 0;  // exclusive
  // Line numbers default to 1, while the cursors start at 0.
  std::uint64_t source_line_start = 1;
  std::uint64_t source_line_end = 1;
  std::optional<std::string> timestamp;
  bool has_human_user = false;
  bool operator==(const TranscriptSection&) const = default;
  void serialize(std::string& out) const;
};

struct TranscriptOmission {
  std::uint64_t source_line = 0;
  std::uint64_t bytes = 0;
  std::string reason;
  bool operator==(const TranscriptOmission&) const = default;
  void serialize(std::string& out) const;
};

struct SessionManifest {
  std::string id;
  std::string title;
  std::string cwd;
  std::optional<std::string> branch;
  std::optional<std::string> model;
  std::int64_t created = 0;
  std::int64_t last_activity = 0;
  std::uint64_t source_bytes = 0;
  std::string revision;
  bool newer_data_available = false;
  bool partial_tail = false;
  std::string parse_status;  // "complete" or "incomplete"
  RecordCounts record_counts;
  // Absent as a whole is written as null. If it is set, it is written as an object, even when all
  // the counts inside are absent.
  std::optional<SessionTokens> tokens;
  std::vector<TranscriptSection> sections;
  std::string initial_section;
  std::vector<TranscriptOmission> omissions;
  std::uint64_t additional_omissions = 0;
  void serialize(std::string& out) const;
};

struct TranscriptPage {
  std::string revision;
  std::string section;
  std::uint64_t cursor = 0;
  // Unset is written as null, which stays distinct from cursor 0.
  std::optional<std::uint64_t> next_cursor;
  std::uint64_t source_line_start = 1;
  std::uint64_t source_line_end = 1;
  std::uint64_t source_bytes = 0;
  std::uint64_t record_count = 0;
  RecordCounts record_counts;
  std::string text;
  std::string parse_status;
  bool newer_data_available = false;
  void serialize(std::string& out) const;
};

// A list of rows as a JSON array, in order.
template <class T>
void serialize_list(const std::vector<T>& rows, std::string& out) {
  // An empty list still gives [], never null. The row type needs a const serialize(std::string&),
  // and the function is a template in the header so that each caller can build it for its own
  // rows.
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The comma goes before each row except the first, so three rows get two commas and none is
    // left at the end.
    if (i > 0) out += ',';
    rows[i].serialize(out);
  }
  out += ']';
}

}  // namespace sessions
