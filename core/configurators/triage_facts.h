// The triage fact sheet: a Spanish Markdown report of this installation (versions, machine, the log
// tail with its recent warnings and errors, the data folder's entries, a summary of the settings and
// Tralvex's exchange folder) that the triage session puts into its context.md. Only log lines and
// the value of `.embedded-hash` are copied from file contents; log lines pass through the redactor.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace triage {

// The program version, the data folder and the log file (logs/korvane-manager.log in it).
struct GuidedAppPaths {
  std::string app_version;
  std::filesystem::path data_dir;
  std::filesystem::path log_file;
};

// What the session builder gathered about the machine, printed as given.
struct MachineFacts {
  std::string user;
  std::string windows;
  std::string pwsh;
  std::string claude;
};

inline constexpr std::uint64_t kLogTailBytes = std::uint64_t{2} << 20;
inline constexpr std::size_t kLogTailLines = 2000;
inline constexpr std::size_t kRecentProblemLines = 300;
inline constexpr std::size_t kDataFolderLines = 200;
inline constexpr std::string_view kNotAvailable = "no disponible";

// The last lines of the log: one positioned read of at most kLogTailBytes.
struct LogTail {
  std::vector<std::string> lines;  // at most kLogTailLines, not yet redacted
  std::uint64_t bytes_read = 0;
  std::uint64_t file_size = 0;
  bool cut = false;  // the tail starts inside the file or lost lines to the line cap
};
// The failure is the display text of the error.
std::expected<LogTail, std::string> read_log_tail(const std::filesystem::path& log_file);

// The kept lines that hold a WARN or ERROR marker, the last kRecentProblemLines of them.
std::vector<std::string> recent_problems(const std::vector<std::string>& lines);

// The sheet. Never fails and changes nothing on disk.
std::string build_fact_sheet(const GuidedAppPaths& paths, const MachineFacts& machine);

}  // namespace triage
