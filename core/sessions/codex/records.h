// Rollout records as the session lists read them, and the summary of one rollout: its first line
// (session_meta, at most 1 MiB) and the 512 KiB after it, whatever the file's size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/strict.h"
#include "core/sessions/codex/home.h"
#include "core/sessions/paths.h"
#include "core/sessions/types.h"

namespace sessions {

// White-space runs collapsed to one blank, then cut to `n` characters, `mark` being the last of them
// (with no mark, exactly the first `n` are kept).
std::string collapse_and_cut(std::string_view text, std::size_t n, std::string_view mark = "\xE2\x80\xA6");

}  // namespace sessions

namespace sessions::codex {

inline constexpr std::uint64_t kMetaLineMax = 1024 * 1024;
inline constexpr std::uint64_t kRecordLineMax = 8 * 1024 * 1024;
inline constexpr std::uint64_t kPromptWindow = 512 * 1024;

struct DirectedPayload {
  std::optional<std::string> timestamp, thread_source, thread_name, cwd, branch, session_id, id, git_branch;
};

// A rollout line read strictly: `type` required, known members of the right type at most once.
struct DirectedRecord {
  std::string type;
  std::optional<std::string> timestamp;
  std::optional<DirectedPayload> payload;
};
json_strict::Decoded<DirectedRecord> read_directed(const json_strict::Node& node);

// The text a person typed in a user-role record; none for other records, blank content and the
// context blocks the agent injects.
std::optional<std::string> user_prompt_text(const json_strict::Node& line);
// The thread name a record gives (payload.thread_name, or payload.name of a "thread_name" event).
std::optional<std::string> record_thread_name(const json_strict::Node& line);

// The branch as recent rollouts keep it, in the metadata payload's `git` object: git.branch trimmed;
// none when absent, not a string or blank.
std::optional<std::string> nested_git_branch(const json_strict::Node* payload);
// The prompt of a user-message event (the Desktop app may keep a typed prompt only there); none for other records, blank messages and injected context blocks.
std::optional<std::string> event_prompt_text(const json_strict::Node& line);

// Seconds since the Unix epoch of "YYYY-MM-DDTHH:MM:SS..." read as UTC; none when malformed.
std::optional<std::int64_t> parse_timestamp(std::string_view text);
// The trimmed folder when it is absolute and has no ".." component.
std::optional<std::string> accept_cwd(std::string_view cwd);

std::optional<SessionSummary> summarize_rollout(const std::filesystem::path& path,
                                                const std::optional<std::filesystem::path>& folder,
                                                const TitlesMap& titles, const std::vector<PathRemap>& remaps);

std::vector<SessionSummary> list_worktree_sessions(const Provider& provider, const std::filesystem::path& folder,
                                                   const std::vector<PathRemap>& remaps);
FolderSessionStats worktree_session_stats(const Provider& provider, const std::filesystem::path& folder,
                                          const std::vector<PathRemap>& remaps);
std::vector<ListedSession> list_all(const Provider& provider, const std::vector<PathRemap>& remaps);

// Whole seconds since the epoch of a file time, 0 before it.
std::int64_t unix_seconds(const struct timespec& t);

}  // namespace sessions::codex
