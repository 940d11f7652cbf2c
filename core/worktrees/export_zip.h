// The hand-over archive of one worktree: a zip whose first entry is the Markdown detail file
// work-tree-detail.md, followed by the worktree's Claude Code session logs under sessions/ and the
// chosen changed files under changes/. The archive is written next to the destination under a
// temporary name and renamed into place only when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/listing/records.h"
#include "core/state/app_state.h"

namespace worktrees::export_zip {

using ManagedRoots = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;

// What the export reads of one listed session.
struct SessionSummary {
  std::string id;
  std::string title;
  std::int64_t created = 0;        // Unix seconds
  std::int64_t last_activity = 0;  // Unix seconds
  std::filesystem::path path;      // the session log file
};

// What the export reads of one session's detail.
struct SessionDetail {
  std::string title;
  std::optional<std::string> model;
  std::uint64_t message_count = 0;
};

// Where the sessions of a worktree come from.
struct SessionSource {
  std::optional<std::filesystem::path> projects_root;  // none: "(unresolved)"
  std::function<errors::Result<std::vector<SessionSummary>>(const std::filesystem::path& folder,
                                                            const ManagedRoots& roots)>
      list;
  std::function<errors::Result<SessionDetail>(const std::filesystem::path& session)> read;
};

// A source that lists no session.
SessionSource no_sessions(std::optional<std::filesystem::path> projects_root);

struct ExportSummary {
  std::filesystem::path dest;
  std::uint64_t session_count = 0;
  std::uint64_t change_count = 0;
  bool operator==(const ExportSummary&) const = default;
};

// One row of the sessions index.
struct SessionRow {
  std::uint64_t number = 0;  // from 1
  std::string title;
  std::string id;
  std::optional<std::string> model;
  std::int64_t created = 0;
  std::int64_t last_activity = 0;
  std::uint64_t message_count = 0;
  std::string file_name;  // inside sessions/
};

// "1970-01-01 00:00:00" for 0; proleptic Gregorian calendar, UTC.
std::string format_utc_timestamp(std::int64_t seconds);

// The text of work-tree-detail.md.
std::string detail_text(const listing::WorktreeInfo& wt, const std::optional<state::WorktreeAppearance>& appearance,
                        const std::optional<std::filesystem::path>& projects_root, const std::vector<SessionRow>& rows,
                        std::int64_t exported_at);

errors::Result<ExportSummary> export_worktree(const std::filesystem::path& dest, std::string_view tool,
                                              const listing::WorktreeInfo& wt,
                                              const std::optional<state::WorktreeAppearance>& appearance,
                                              const std::vector<std::string>& changes, const ManagedRoots& roots,
                                              const SessionSource& sessions);

}  // namespace worktrees::export_zip
