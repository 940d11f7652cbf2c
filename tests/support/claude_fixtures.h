// Claude Code projects roots for tests: transcripts shaped like the agent's own (records chained by
// uuid and parentUuid with sessionId, version, cwd and gitBranch; assistant messages with model,
// requestId and usage; tool results with toolUseResult; summary, system, file-history-snapshot,
// custom-title and agent-name records; image blocks, command echoes, interruption markers and
// sidechains).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/test_env.h"

namespace test::claude {

using Json = nlohmann::ordered_json;

std::string line(const Json& record);  // compact JSON and a newline

class Transcript {
 public:
  explicit Transcript(std::string session_id = "0b7c5e2a-9f41-4c1e-8a53-2d6f0e9b1c47", std::string cwd = "/work/app",
                      std::string branch = "main");

  Transcript& user_text(const std::string& text, const std::string& timestamp = "2025-06-01T10:00:00.000Z");
  Transcript& user_content(const Json& content, const std::string& timestamp = "2025-06-01T10:00:00.000Z");
  Transcript& user_with_image(const std::string& text, const std::string& timestamp = "2025-06-01T10:00:00.000Z");
  Transcript& meta_user(const std::string& text, const std::string& timestamp = "2025-06-01T10:00:00.000Z");
  // The text block the agent writes when the person presses Escape: "[Request interrupted by user]",
  // or "... for tool use]" while a tool was running.
  Transcript& interrupted(bool during_tool_use = false, const std::string& timestamp = "2025-06-01T10:00:30.000Z");
  Transcript& sidechain_user(const std::string& text, const std::string& timestamp = "2025-06-01T10:00:00.000Z");
  // A prompt typed in an editor: the editor's notes (opened_file_note, selection_note) as text
  // blocks of their own before the typed text.
  Transcript& ide_prompt(const std::vector<std::string>& notes, const std::string& typed,
                         const std::string& timestamp = "2025-06-01T10:00:00.000Z");
  // A compaction as the agent writes it: the system record that marks it, then the summary as a
  // user record with isCompactSummary.
  Transcript& compact_summary(const std::string& summary, const std::string& timestamp = "2025-06-01T11:00:00.000Z");
  // "<command-name>", "<command-message>" and "<command-args>" as the agent writes a slash command.
  Transcript& command_echo(const std::string& name, const std::string& args,
                           const std::string& timestamp = "2025-06-01T10:00:00.000Z");
  Transcript& command_stdout(const std::string& text, const std::string& timestamp = "2025-06-01T10:00:00.000Z");
  Transcript& tool_result(const std::string& tool_use_id, const Json& content, bool is_error,
                          const std::string& timestamp = "2025-06-01T10:00:00.000Z");
  Transcript& assistant_text(const std::string& text, const std::string& timestamp = "2025-06-01T10:00:05.000Z",
                             const std::string& model = "claude-sonnet-4-5-20250929");
  Transcript& assistant_content(const Json& content, const std::string& timestamp = "2025-06-01T10:00:05.000Z",
                                const std::string& model = "claude-sonnet-4-5-20250929");
  Transcript& summary(const std::string& text);
  Transcript& system(const std::string& text, const std::string& timestamp = "2025-06-01T10:00:06.000Z");
  Transcript& file_history_snapshot(const std::string& timestamp = "2025-06-01T10:00:00.000Z");
  Transcript& custom_title(const std::string& title);
  Transcript& agent_name(const std::string& name);
  Transcript& raw(const std::string& text);  // a line as it is, newline added

  const std::string& text() const { return text_; }

 private:
  Json base(const char* type, const std::string& timestamp);
  Transcript& record(Json r);
  std::string session_id_, cwd_, branch_;
  std::string parent_;
  std::uint64_t next_ = 0;
  std::string text_;
};

// "<ide_opened_file>The user opened the file … in the IDE. …</ide_opened_file>"
std::string opened_file_note(const std::string& path);
// "<ide_selection>The user selected the lines … from …:\n…</ide_selection>"
std::string selection_note(const std::string& path, const std::string& lines);

// A projects root in a fresh temporary folder.
class Projects {
 public:
  Projects();
  const std::filesystem::path& path() const { return dir_.path(); }
  // <root>/<project>/<file> with the content; the project folder is created.
  std::filesystem::path transcript(const std::string& project, const std::string& file, const std::string& content);

 private:
  TempDir dir_;
};

}  // namespace test::claude
