// Where Claude Code keeps its transcripts, which project folders belong to a working folder, the
// check of a transcript path from the window, the strict form of a transcript line, and the text
// helpers that the reader and the listing scan share.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/json/strict.h"
#include "core/sessions/claude/provider.h"
#include "core/sessions/paths.h"

namespace sessions::claude {

// The override; else KORVANE_CLAUDE_HOME itself; else the user home joined with ".claude/projects".
std::optional<std::filesystem::path> projects_root(const Provider& provider);

// Every character but an ASCII letter or digit becomes one '-' ("/home/u/app" gives "-home-u-app").
std::string project_folder_name(std::string_view path_text);

// (name, name + "-") of the folder and of the folders it had under the remaps, in that order.
using Candidate = std::pair<std::string, std::string>;
std::vector<Candidate> folder_name_candidates(const std::filesystem::path& folder, const std::vector<PathRemap>& remaps);
bool matches_candidate(std::string_view project_folder, const std::vector<Candidate>& candidates);

// A folder under the projects root, with its name read lossily for the matching.
struct ProjectFolder {
  std::string name;
  std::filesystem::path path;
};
// The project folders in listing order; empty when the root cannot be read.
std::vector<ProjectFolder> project_folders(const Provider& provider);

// The transcripts of the matching project folders (of all of them without a folder), in listing
// order; "agent-" files and other extensions are left out. Empty when the root cannot be read.
std::vector<std::filesystem::path> transcript_files(const Provider& provider,
                                                    const std::optional<std::filesystem::path>& folder,
                                                    const std::vector<PathRemap>& remaps);
// The same over project folders already listed, for callers that match many folders at once.
std::vector<std::filesystem::path> transcript_files(const std::vector<ProjectFolder>& projects,
                                                    const std::optional<std::filesystem::path>& folder,
                                                    const std::vector<PathRemap>& remaps);

// The canonical ".jsonl" regular file below the canonical projects root.
errors::Result<std::filesystem::path> validate_session_path(const Provider& provider, const std::filesystem::path& path);

// One transcript line read strictly: only these keys, each at most once and of its type.
struct MessageEnvelope {
  std::optional<std::string> model;
  json_strict::Node content;  // null when absent
};
struct FullRecord {
  std::optional<std::string> type;
  std::optional<MessageEnvelope> message;
  bool is_meta = false;
  bool is_sidechain = false;
  // The summary the agent writes after compacting the conversation: its own text, no prompt. Any
  // value but true counts as absent.
  bool is_compact_summary = false;
  std::optional<std::string> timestamp, git_branch, cwd, custom_title, agent_name;
};
json_strict::Decoded<FullRecord> read_full_record(const json_strict::Node& node);
json_strict::Decoded<MessageEnvelope> read_message(const json_strict::Node& node);

// Terminal control sequences and control characters (tab and newline kept) removed.
std::string clean_terminal_text(std::string_view text);
// The same cleaning, appended to out.
void append_clean_terminal_text(std::string& out, std::string_view text);
// Cleaned, white-space runs joined with one blank, the first `n` characters kept, no mark.
std::string cut_text(std::string_view text, std::size_t n);
// The text of a text content or of the "text" blocks of an array, when is_prompt holds; untrimmed.
// Of an array that holds editor notes beside typed blocks, the typed blocks' text.
std::optional<std::string> prompt_text(const json_strict::Node& content);
// A note that Claude Code run from an editor sends before the typed text, as a block of its own:
// "<ide_opened_file>…</ide_opened_file>", "<ide_selection>…</ide_selection>" and the like.
bool is_editor_note(std::string_view text);
// Whether a user text is a prompt: not blank, not a tagged text ("<command-name>"...) and not an
// interruption marker that the agent inserts.
bool is_prompt(std::string_view text);
// A non-blank text content, or an array with a non-blank "text" block.
bool has_human_text(const json_strict::Node& content);
// The text between the first <tag> and the first </tag> after it.
std::optional<std::string> tag_inner_text(std::string_view text, std::string_view tag);

struct Title {
  std::string title;
  std::string source;  // "custom", "agent_name", "first_prompt" or "untitled"
};
Title choose_title(const std::optional<std::string>& custom, const std::optional<std::string>& agent,
                   const std::optional<std::string>& first_prompt);

}  // namespace sessions::claude
