// The expensive half of a worktree's status: ahead/behind against its upstream and the dirty counts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/errors.h"
#include "core/listing/membership.h"
#include "core/listing/records.h"
#include "core/listing/status.h"

namespace listing {

struct WorktreeStatus {
  std::filesystem::path path;  // canonical
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  DirtyStats dirty;
  bool operator==(const WorktreeStatus&) const = default;
};

// {"path", "ahead", "behind", "dirty"}; fails with the invalid-UTF-8 path message.
std::expected<nlohmann::ordered_json, std::string> to_json(const WorktreeStatus& s);

// Counts a worktree already checked and opened (open_member); `repo_path` only names the
// repository in the log. Blocking; runs git status.
errors::Result<WorktreeStatus> inspect_worktree_status(const std::filesystem::path& repo_path, MemberWorktree& worktree,
                                                       const StatusOptions& options = {});

}  // namespace listing
