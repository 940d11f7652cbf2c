// The records every worktree listing carries, with their JSON forms.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/json/strict.h"

namespace listing {

struct LastCommit {
  std::string hash;  // 7 hexadecimal characters when filled by the inspection
  std::string message;
  std::string author;
  std::int64_t age_seconds = 0;
  bool operator==(const LastCommit&) const = default;
};

struct DirtyStats {
  std::uint64_t modified = 0;
  std::uint64_t staged = 0;
  std::uint64_t untracked = 0;
  bool operator==(const DirtyStats&) const = default;
};

struct WorktreeInfo {
  std::string repo_name;
  std::filesystem::path repo_path;
  std::string alias;
  std::filesystem::path path;
  bool is_main = false;
  std::string branch;  // short name or "(unborn)", "(detached)", "(unknown)", "(incomplete)"
  std::optional<std::string> upstream_full;
  std::optional<std::string> upstream_short;
  bool upstream_inferred = false;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  DirtyStats dirty;
  std::optional<LastCommit> last_commit;
  bool half_initialized = false;
  bool operator==(const WorktreeInfo&) const = default;
};

// {"hash", "message", "author", "age_seconds"}
nlohmann::ordered_json to_json(const LastCommit& c);
// {"modified", "staged", "untracked"}
nlohmann::ordered_json to_json(const DirtyStats& d);
// The fourteen fields in declaration order; absent values are null. Fails with the message
// "path contains invalid UTF-8 characters" when a path is not valid UTF-8.
std::expected<nlohmann::ordered_json, std::string> to_json(const WorktreeInfo& w);

// Readers: an object with every key once (other keys ignored) or an array of the values in field
// order with exactly as many elements as the record has fields ("struct LastCommit with 4 elements").
json_strict::Decoded<LastCommit> read_last_commit(const json_strict::Node& node);
json_strict::Decoded<DirtyStats> read_dirty_stats(const json_strict::Node& node);
// A worktree as the window sends it back: upstream_full, upstream_short and last_commit may be
// absent or null, half_initialized may be absent (false); the other fields are required.
json_strict::Decoded<WorktreeInfo> read_worktree_info(const json_strict::Node& node);

}  // namespace listing
