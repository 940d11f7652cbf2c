/*
 * Builds transcript text one JSON line at a time for tests that read agent sessions. Most builder
 * methods take a record from base, which stamps the common fields and links it to the previous
 * record, add their own fields and append it through record; each returns the transcript so calls
 * can be chained. Records without a uuid of their own, such as titles and summaries, skip base and
 * leave the chain where it was. Projects then writes finished text into a temporary folder tree.
 */
#include "tests/support/claude_fixtures.h"

#include <cstdio>

namespace test::claude {

namespace fs = std::filesystem;

std::string line(const Json& record) { return record.dump() + "\n"; }

Transcript::Transcript(std::string session_id, std::string cwd, std::string branch)
    : session_id_(std::move(session_id)), cwd_(std::move(cwd)), branch_(std::move(branch)) {}

// Advances the chain as soon as it is called, not when the record is appended. Each result must
// therefore be recorded, and in call order, or the next record names a parent that is missing or
// comes later.
Json Transcript::base(const char* type, const std::string& timestamp) {
  char uuid[40];
  // The counter fills the last twelve hex digits, so the first record ends in 000000000001 and
  // uuids are the same on each run. The text is 36 characters plus the terminator, which fits in
  // 40.
  std::snprintf(uuid, sizeof uuid, "5d1e0c3a-7b2f-4e8d-9a61-%012llx", static_cast<unsigned long long>(++next_));
  // The first record has no predecessor and gets a JSON null, not an empty string.
  Json r{{"parentUuid", parent_.empty() ? Json(nullptr) : Json(parent_)},
         {"isSidechain", false},
         {"userType", "external"},
         {"cwd", cwd_},
         {"sessionId", session_id_},
         {"version", "2.0.14"},
         {"gitBranch", branch_},
         {"type", type},
         {"uuid", uuid},
         {"timestamp", timestamp}};
  parent_ = uuid;
  return r;
}

Transcript& Transcript::record(Json r) {
  text_ += line(r);
  return *this;
}

Transcript& Transcript::user_content(const Json& content, const std::string& timestamp) {
  Json r = base("user", timestamp);
  r["message"] = Json{{"role", "user"}, {"content", content}};
  return record(std::move(r));
}

Transcript& Transcript::user_text(const std::string& text, const std::string& timestamp) {
  // The string converts to a JSON string, so content is plain text here and not an array of
  // blocks.
  return user_content(text, timestamp);
}

Transcript& Transcript::user_with_image(const std::string& text, const std::string& timestamp) {
  // The image block comes before the text, so a reader that looks only at the first block misses
  // the prompt.
  return user_content(Json::array({Json{{"type", "image"},
                                        {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "iVBORw0KGgo="}}}},
                                   Json{{"type", "text"}, {"text", text}}}),
                      timestamp);
}

Transcript& Transcript::meta_user(const std::string& text, const std::string& timestamp) {
  Json r = base("user", timestamp);
  // Same shape as a typed prompt; only this flag tells the two apart.
  r["isMeta"] = true;
  r["message"] = Json{{"role", "user"}, {"content", text}};
  return record(std::move(r));
}

Transcript& Transcript::interrupted(bool during_tool_use, const std::string& timestamp) {
  const char* text = during_tool_use ? "[Request interrupted by user for tool use]" : "[Request interrupted by user]";
  // Sent as a one-block array, unlike user_text, so a reader has to look inside blocks to find the
  // marker.
  return user_content(Json::array({Json{{"type", "text"}, {"text", text}}}), timestamp);
}

Transcript& Transcript::sidechain_user(const std::string& text, const std::string& timestamp) {
  // Shares the main chain: the record added next names this one as its parent. The differing cwd
  // lets a test notice when a sidechain's folder is taken for the session's.
  Json r = base("user", timestamp);
  r["isSidechain"] = true;
  r["cwd"] = "/elsewhere";
  r["message"] = Json{{"role", "user"}, {"content", text}};
  return record(std::move(r));
}

Transcript& Transcript::ide_prompt(const std::vector<std::string>& notes, const std::string& typed,
                                   const std::string& timestamp) {
  Json blocks = Json::array();
  for (const std::string& note : notes) blocks.push_back(Json{{"type", "text"}, {"text", note}});
  // The typed text is the last block: two notes give three blocks, and no notes give an array of
  // one.
  blocks.push_back(Json{{"type", "text"}, {"text", typed}});
  return user_content(blocks, timestamp);
}

Transcript& Transcript::compact_summary(const std::string& summary, const std::string& timestamp) {
  Json boundary = base("system", timestamp);
  boundary["subtype"] = "compact_boundary";
  boundary["content"] = "Conversation compacted";
  boundary["isMeta"] = false;
  boundary["level"] = "info";
  boundary["compactMetadata"] = Json{{"trigger", "manual"}, {"preTokens", 154000}};
  // Appended before base is called again, so the file order matches the chain: the summary below
  // has this boundary as its parent.
  record(std::move(boundary));
  Json r = base("user", timestamp);
  r["message"] = Json{{"role", "user"},
                      {"content", "This session is being continued from a previous conversation that ran out of "
                                  "context. The conversation is summarized below:\n" + summary}};
  // The summary has the user role like a prompt, so these two flags are what set it apart.
  r["isVisibleInTranscriptOnly"] = true;
  r["isCompactSummary"] = true;
  return record(std::move(r));
}

std::string opened_file_note(const std::string& path) {
  return "<ide_opened_file>The user opened the file " + path +
         " in the IDE. This may or may not be related to the current task.</ide_opened_file>";
}

std::string selection_note(const std::string& path, const std::string& lines) {
  // The line range in the sentence is fixed and does not follow the number of lines passed in.
  return "<ide_selection>The user selected the lines 3 to 4 from " + path + ":\n" + lines +
         "\n\nThis may or may not be related to the current task.</ide_selection>";
}

Transcript& Transcript::command_echo(const std::string& name, const std::string& args, const std::string& timestamp) {
  // Drops one leading slash for the message tag: "/clear" gives "clear", while a name without a
  // slash is used as it is.
  std::string bare = name.starts_with("/") ? name.substr(1) : name;
  return user_text("<command-name>" + name + "</command-name>\n            <command-message>" + bare +
                       "</command-message>\n            <command-args>" + args + "</command-args>",
                   timestamp);
}

Transcript& Transcript::command_stdout(const std::string& text, const std::string& timestamp) {
  return user_text("<local-command-stdout>" + text + "</local-command-stdout>", timestamp);
}

Transcript& Transcript::tool_result(const std::string& tool_use_id, const Json& content, bool is_error,
                                    const std::string& timestamp) {
  Json r = base("user", timestamp);
  Json block{{"tool_use_id", tool_use_id}, {"type", "tool_result"}, {"content", content}};
  // Left out on success, so a reader has to treat an absent key as no error.
  if (is_error) block["is_error"] = true;
  r["message"] = Json{{"role", "user"}, {"content", Json::array({block})}};
  // Only string content is repeated as stdout; an array of blocks gives an empty string here and
  // stays complete in the message.
  r["toolUseResult"] = Json{{"stdout", content.is_string() ? content : Json("")}, {"stderr", ""}, {"interrupted", false}};
  return record(std::move(r));
}

Transcript& Transcript::assistant_content(const Json& content, const std::string& timestamp, const std::string& model) {
  Json r = base("assistant", timestamp);
  // base has already raised next_, so the ids share the number in this record's uuid: an assistant
  // record that comes second gets msg_012 and req_011C2.
  r["message"] = Json{{"id", "msg_01" + std::to_string(next_)},
                      {"type", "message"},
                      {"role", "assistant"},
                      {"model", model},
                      {"content", content},
                      {"stop_reason", nullptr},
                      {"usage", {{"input_tokens", 4}, {"cache_creation_input_tokens", 1200}, {"cache_read_input_tokens", 15000},
                                 {"output_tokens", 85}, {"service_tier", "standard"}}}};
  r["requestId"] = "req_011C" + std::to_string(next_);
  return record(std::move(r));
}

Transcript& Transcript::assistant_text(const std::string& text, const std::string& timestamp, const std::string& model) {
  return assistant_content(Json::array({Json{{"type", "text"}, {"text", text}}}), timestamp, model);
}

Transcript& Transcript::summary(const std::string& text) {
  // Points at the latest chained record, or holds an empty string when there is none yet.
  return record(Json{{"type", "summary"}, {"summary", text}, {"leafUuid", parent_}});
}

Transcript& Transcript::system(const std::string& text, const std::string& timestamp) {
  Json r = base("system", timestamp);
  r["subtype"] = "informational";
  r["content"] = text;
  r["level"] = "info";
  return record(std::move(r));
}

Transcript& Transcript::file_history_snapshot(const std::string& timestamp) {
  // Refers to the latest chained record in both places and has no uuid, so the next record's
  // parent is unaffected.
  return record(Json{{"type", "file-history-snapshot"},
                     {"messageId", parent_},
                     {"snapshot", {{"messageId", parent_}, {"trackedFileBackups", Json::object()}, {"timestamp", timestamp}}},
                     {"isSnapshotUpdate", false}});
}

Transcript& Transcript::custom_title(const std::string& title) {
  return record(Json{{"type", "custom-title"}, {"customTitle", title}, {"sessionId", session_id_}});
}

Transcript& Transcript::agent_name(const std::string& name) {
  return record(Json{{"type", "agent-name"}, {"agentName", name}, {"sessionId", session_id_}});
}

Transcript& Transcript::raw(const std::string& text) {
  // Neither parsed nor chained, so a test can insert broken JSON or a blank line between valid
  // records.
  text_ += text;
  text_ += '\n';
  return *this;
}

Projects::Projects() = default;

fs::path Projects::transcript(const std::string& project, const std::string& file, const std::string& content) {
  const fs::path p = dir_.path() / project / file;
  // Creates the parent of the full path, so file may itself contain subfolders.
  fs::create_directories(p.parent_path());
  write_file(p, content);
  return p;
}

}  // namespace test::claude
