// solution-cache.json in the data folder: the IDE solution files found in each worktree, keyed by
// the worktree path with "\" separators, each entry fresh for seven days.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"

namespace app {

struct SolutionCacheLock;

struct SolutionEntry {
  std::string abs_path;
  std::string rel_path;
  std::string name;
  bool preloaded = false;
  bool operator==(const SolutionEntry&) const = default;
};

struct SolutionCacheEntry {
  std::int64_t scanned_at = 0;  // seconds since 1970
  std::vector<SolutionEntry> solutions;
  bool operator==(const SolutionCacheEntry&) const = default;
};

struct SolutionCacheFile {
  std::uint32_t version = 0;
  std::map<std::string, SolutionCacheEntry> entries;
  bool operator==(const SolutionCacheFile&) const = default;
};

inline constexpr std::int64_t kSolutionCacheMaxAgeSecs = 604800;

// The data folder joined with "solution-cache.json"; none when the data folder is unknown.
std::optional<std::filesystem::path> solution_cache_path();
// Never fails: a missing, unreadable or malformed file reads as the empty cache.
SolutionCacheFile load_solution_cache(const std::filesystem::path& file);
// Compact JSON through "<file>.tmp", synced and renamed over the file.
errors::Result<void> save_solution_cache(const std::filesystem::path& file, const SolutionCacheFile& cache);
// The entry key of a worktree: its text (invalid UTF-8 as U+FFFD) with every "/" turned into "\".
std::string to_backslashes(const std::filesystem::path& worktree);
// Whole seconds since 1970 by the wall clock; 0 before.
std::int64_t now_secs();
bool is_fresh(const SolutionCacheEntry& entry, std::int64_t now);

// The JSON array of solution entries, keys in field order.
void write_solution_entries(std::string& out, const std::vector<SolutionEntry>& entries);

// The solutions of a fresh entry for the worktree (a miss without a cache path).
std::optional<std::vector<SolutionEntry>> lookup_solutions(SolutionCacheLock& lock, const std::filesystem::path& worktree,
                                                           std::int64_t now);
// Stores a scan's result (taken at `now`), dropping stale entries; a failed write is logged.
void store_solutions(SolutionCacheLock& lock, const std::filesystem::path& worktree, std::int64_t now,
                     const std::vector<SolutionEntry>& solutions);
// Without a list deletes the file; with one removes those worktrees' entries and writes it back.
errors::Result<void> invalidate_solutions(SolutionCacheLock& lock,
                                          const std::vector<std::filesystem::path>* worktrees);
// Removes every entry at or below one of the folders (ASCII case ignored); writes only on change.
void prune_solutions_below(SolutionCacheLock& lock, const std::vector<std::filesystem::path>& folders);

}  // namespace app
