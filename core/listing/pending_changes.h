// The changed files of a worktree with their sizes, for the export and the pending-changes view.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace listing {

enum class PendingChangeStatus : std::uint8_t { Modified, Added, Renamed, Untracked };

std::string_view status_name(PendingChangeStatus s);  // "modified", "added", "renamed", "untracked"

struct PendingChange {
  std::string rel_path;  // "/"-separated; the new path of a rename
  PendingChangeStatus status = PendingChangeStatus::Modified;
  std::uint64_t bytes = 0;
  bool operator==(const PendingChange&) const = default;
};

struct PendingChanges {
  std::vector<PendingChange> entries;  // ascending bytes of rel_path
  bool truncated = false;              // cut at kMaxPendingChanges
};

inline constexpr std::size_t kMaxPendingChanges = 5000;

errors::Result<PendingChanges> list_pending_changes(const std::filesystem::path& worktree);

}  // namespace listing
