// Fetching a repository or one worktree branch's remote, counting the branch against its upstream,
// and changing what a branch tracks. Remote, branch and upstream names are checked before any git
// process starts, and every argument list ends git's option parsing before them where git allows it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine/fetch.h"
#include "core/errors.h"

namespace engine::fetch_upstream {

// `fetch --all --prune` with the case-twin repairs.
errors::Result<void> fetch_repo(const std::filesystem::path& repo);

// The branch a worktree fetch is about: the branch's configured remote and merge ref when both are
// usable (the remote not "."), else the arguments.
engine::fetch::FetchSpec branch_fetch_spec(const std::filesystem::path& worktree, std::string_view branch,
                                           std::string_view remote);

struct FetchRemoteResult {
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::uint32_t dirty_count = 0;
  std::string upstream_full;  // "origin/main"
  std::optional<engine::fetch::FetchFallback> fetch_fallback;
  bool operator==(const FetchRemoteResult&) const = default;
};

// {"ahead","behind","dirty_count","upstream_full","fetch_fallback"}.
std::string to_json(const FetchRemoteResult& result);

errors::Result<FetchRemoteResult> fetch_remote_for_branch(const std::filesystem::path& worktree,
                                                          std::string_view branch, std::string_view remote);

// `branch --set-upstream-to=<upstream> <branch>` in the worktree.
errors::Result<void> set_branch_upstream(const std::filesystem::path& worktree, std::string_view branch,
                                         std::string_view upstream);

}  // namespace engine::fetch_upstream
