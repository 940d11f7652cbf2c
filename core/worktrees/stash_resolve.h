// Settles a stash restore that conflicted after a branch update or a sync: keep the result, or go
// back to the commit of before and re-apply the task's own stash there. Both refuse unless the
// worktree is still where the conflicted task left it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/args/variants.h"
#include "core/errors.h"
#include "core/json/strict.h"

namespace worktrees {

struct SyncConflictContext {
  std::string pre_sync_sha;
  std::string post_sync_sha;
  std::string stash_sha;
};

// An object with the three keys (others ignored), or an array of the three texts in that order.
json_strict::Decoded<SyncConflictContext> read_sync_conflict_context(const json_strict::Node& node);

errors::Result<void> resolve_sync_stash_conflict(const std::filesystem::path& worktree,
                                                 args::SyncResolution resolution, const SyncConflictContext& ctx);

struct StashPopConflict {
  bool keep = false;
  std::string pre_update_sha;
  std::optional<std::string> post_update_sha;  // required to revert
  std::optional<std::string> stash_sha;        // required to revert
};
// keep: nothing runs. Otherwise back to pre_update_sha and the task's stash popped onto it.
errors::Result<void> resolve_stash_pop_conflict(const std::filesystem::path& worktree, const StashPopConflict& c);

}  // namespace worktrees
