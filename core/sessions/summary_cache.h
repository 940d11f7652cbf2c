// The process-wide summary cache of Claude Code transcripts: per transcript file, how far it was
// scanned and the summary state reached there, kept in session-summary-cache.json in the data
// folder. Loaded once at start-up; saved after listings that changed it, throttled unless forced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/strict.h"

namespace sessions::claude {

// The running summary of one transcript.
struct ScanState {
  std::optional<std::string> cwd;
  std::optional<std::string> branch;
  std::optional<std::int64_t> created;
  std::optional<std::int64_t> last_activity;
  std::optional<std::string> latest_custom;
  std::optional<std::string> first_agent;
  std::optional<std::string> first_prompt;
  std::optional<std::string> last_prompt;
  bool operator==(const ScanState&) const = default;
};

}  // namespace sessions::claude

namespace sessions::summary_cache {

struct CacheEntry {
  std::uint64_t len = 0;
  std::uint64_t mtime_ns = 0;
  std::uint64_t offset = 0;
  std::uint64_t head = 0;
  std::int64_t last_seen = 0;
  claude::ScanState state;
  bool operator==(const CacheEntry&) const = default;
};

using Entries = std::unordered_map<std::string, CacheEntry>;

// The version of the file. It changes whenever an entry's state would read differently now (what
// counts as a prompt, say), so that every transcript is read again once.
inline constexpr std::uint64_t kVersion = 2;
inline constexpr std::int64_t kSaveInterval = 5;
inline constexpr std::int64_t kMaxAge = 5'183'999;
inline constexpr std::size_t kMaxEntries = 20'000;
// A listing that only saw its files again changes the file when a last_seen moved this far: the
// age limit keeps its meaning across processes without a write after every listing.
inline constexpr std::int64_t kSeenResolution = 86'400;

class SummaryCache {
 public:
  SummaryCache(std::filesystem::path path, Entries entries) : path_(std::move(path)), entries_(std::move(entries)) {}
  const std::filesystem::path& path() const { return path_; }

  // Runs `fn` on the entries under the read or the write lock.
  template <class Fn>
  auto read(Fn&& fn) const {
    std::shared_lock lock(entries_mutex_);
    return fn(static_cast<const Entries&>(entries_));
  }
  template <class Fn>
  auto write(Fn&& fn) {
    std::unique_lock lock(entries_mutex_);
    return fn(entries_);
  }

 private:
  friend bool save(SummaryCache& cache, std::int64_t now, bool force);
  std::filesystem::path path_;
  mutable std::shared_mutex entries_mutex_;
  Entries entries_;
  mutable std::shared_mutex last_save_mutex_;
  std::int64_t last_save_ = 0;
  std::mutex save_mutex_;  // one save writes the temporary file at a time
};

// Whole seconds since the Unix epoch, 0 before it.
std::int64_t now_secs();
// The path's text, invalid UTF-8 replaced, with every '/' replaced by '\'.
std::string cache_key(const std::filesystem::path& path);

// The cache file's entries; none when it is not a cache file of this version.
json_strict::Decoded<Entries> parse_file(std::string_view text);
// The cache file's compact text.
std::string serialize_file(const Entries& entries);

// Writes the file (atomically, from a copy of the entries; not synced, as the listing rebuilds a
// lost one) unless not forced and the last save is less than 5 seconds old; answers whether it
// wrote. Failures are logged at debug level.
bool save(SummaryCache& cache, std::int64_t now, bool force);

// After a list of all transcripts: drops the entries of files not in `listed_keys` and those not
// seen for 60 days, keeps the 20,000 seen most recently, and saves, forced, when the listing
// (`listing_changed`) or the pruning changed the entries; answers whether it wrote.
bool prune(SummaryCache& cache, const std::vector<std::string>& listed_keys, std::int64_t now, bool listing_changed);

// Drops one entry and saves, forced.
void remove_entry(SummaryCache& cache, const std::string& key, std::int64_t now);

// session-summary-cache.json in the data folder; none when KORVANE_SESSION_CACHE is exactly "0"
// or the data folder is unknown.
std::optional<std::filesystem::path> cache_file();
// A cache for `file`, read from it (any fault gives no entries).
std::shared_ptr<SummaryCache> open(const std::filesystem::path& file);

// Creates and installs the process-wide cache from cache_file(), when there is one.
void load();
// Installs a cache process-wide unless one is installed already.
void install(std::shared_ptr<SummaryCache> cache);
// The installed cache, or none.
std::shared_ptr<SummaryCache> installed();
// Test hook: replaces the installed cache (none uninstalls it).
void replace_installed_for_tests(std::shared_ptr<SummaryCache> cache);

}  // namespace sessions::summary_cache
