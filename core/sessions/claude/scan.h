// Listing Claude Code transcripts: a shallow line-by-line scan keeps only what a session row needs
// (a ScanState), in parallel over the files, reusing or resuming earlier scans through the summary
// cache when there is one. Also the folder counts, renaming by an appended title record and
// deleting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/sessions/claude/provider.h"
#include "core/sessions/summary_cache.h"
#include "core/sessions/types.h"

namespace sessions::claude {

inline constexpr std::size_t kHeadBytes = 4096;
inline constexpr std::size_t kPromptChars = 200;

// One line applied to the state: top-level keys only, the message parsed only for a non-meta user
// record whose content may hold a prompt. Lines that are no well-formed object are ignored.
void apply_record(ScanState& state, std::string_view line);

struct LineScan {
  ScanState committed;            // after every complete line
  std::optional<ScanState> tail;  // with an unterminated last line applied too
  std::uint64_t offset = 0;       // bytes of complete lines
};
// Scans from `offset` on with `start` as the state so far; the errno of a failure.
std::expected<LineScan, int> scan_lines(const std::filesystem::path& path, const ScanState& start, std::uint64_t offset);

// 64-bit FNV-1a.
std::uint64_t fnv1a(std::string_view bytes);

// The row of a state; none without a cwd, outside `folder` or without a file stem.
std::optional<SessionSummary> summary_from_state(const ScanState& state, const std::filesystem::path& path,
                                                 const std::optional<std::filesystem::path>& folder,
                                                 const std::vector<PathRemap>& remaps);

// The rows of the files, in their order; files that cannot be read are left out.
std::vector<SessionSummary> scan_files(const Provider& provider, const std::vector<std::filesystem::path>& paths,
                                       const std::optional<std::filesystem::path>& folder,
                                       const std::vector<PathRemap>& remaps);

std::vector<SessionSummary> list_for_folder(const Provider& provider, const std::filesystem::path& folder,
                                            const std::vector<PathRemap>& remaps);
std::vector<ListedSession> list_all(const Provider& provider, const std::vector<PathRemap>& remaps);
// The transcript files of the folder's project folders and their newest modification time; no
// transcript is read.
FolderSessionStats folder_stats(const Provider& provider, const std::filesystem::path& folder,
                                const std::vector<PathRemap>& remaps);
// folder_stats of each folder, in order, over one listing of the projects root.
std::vector<FolderSessionStats> folder_stats_each(const Provider& provider,
                                                  const std::vector<std::filesystem::path>& folders,
                                                  const std::vector<PathRemap>& remaps);

// Appends {"customTitle":…,"sessionId":…,"type":"custom-title"} as a line of its own.
errors::Result<void> rename(const Provider& provider, const std::filesystem::path& path, std::string_view title);
// Removes the transcript file and its cache entry.
errors::Result<void> delete_session(const Provider& provider, const std::filesystem::path& path);

}  // namespace sessions::claude
