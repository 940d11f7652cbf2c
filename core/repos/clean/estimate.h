// What a repository clean would free, worktree by worktree, up to four worktrees at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/errors.h"

namespace repo_clean {

struct WorktreeCleanEstimate {
  std::string alias;
  std::filesystem::path path;
  bool is_main = false;
  std::uint64_t bytes = 0;
  bool failed = false;
  std::vector<std::string> rels;
};

struct RepoCleanEstimate {
  std::vector<WorktreeCleanEstimate> worktrees;
  std::uint64_t total_bytes = 0;
};

inline constexpr unsigned kEstimateWorkers = 4;

errors::Result<RepoCleanEstimate> estimate_repo_clean(std::string_view repo_name, const std::filesystem::path& repo);

// {"worktrees": [{"alias", "path", "is_main", "bytes", "failed", "rels"}...], "total_bytes"}; a path
// that is not valid UTF-8 makes it fail with the writer's message.
std::expected<nlohmann::ordered_json, std::string> to_json(const RepoCleanEstimate& e);

}  // namespace repo_clean
