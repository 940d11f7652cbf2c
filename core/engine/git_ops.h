// Small blocking questions and actions over one repository or worktree: HEAD, local changes, the
// stash, ahead/behind, half-done operations, branch existence, path equality and the recorded base
// branch of a branch. The read-only queries start git as it is (no LC_ALL, no lock retry); what
// writes goes through the runner with its retry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace engine::git_ops {

// `rev-parse HEAD`: the full commit name.
errors::Result<std::string> rev_parse_head(const std::filesystem::path& worktree);
// Whether `git status --porcelain` prints anything.
errors::Result<bool> has_local_changes(const std::filesystem::path& folder);
// The object name of refs/stash; none when there is no stash.
errors::Result<std::optional<std::string>> current_stash_sha(const std::filesystem::path& folder);

struct StashOutcome {
  std::optional<std::string> created_stash;  // none when git had nothing to stash
  std::vector<std::string> lines;
};
// `stash push -u -m <message>` (with the lock retry).
errors::Result<StashOutcome> stash_push(const std::filesystem::path& folder, std::string_view message);

struct StashConflict {
  std::string head_before;
  std::string head_after;
  std::string stash;
  bool operator==(const StashConflict&) const = default;
};
// `stash pop`; a failed pop (other than a held index lock) is answered as a conflict record.
errors::Result<std::optional<StashConflict>> stash_pop(const std::filesystem::path& worktree,
                                                       std::string_view head_before, std::string_view stash);

struct AheadBehind {
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool operator==(const AheadBehind&) const = default;
};
// `rev-list --left-right --count HEAD...<upstream>`.
errors::Result<AheadBehind> ahead_behind(const std::filesystem::path& worktree, std::string_view upstream);
// Parses "<ahead> <behind>" (further pieces ignored).
std::optional<AheadBehind> parse_left_right(std::string_view output);

// A merge, cherry-pick, revert, rebase or sequencer run stopped half way.
errors::Result<bool> operation_in_progress(const std::filesystem::path& worktree);

// A local branch of that name, else a remote-tracking reference refs/remotes/<name>.
errors::Result<bool> branch_exists(const std::filesystem::path& repo, std::string_view name);

// The git configuration key of a branch's recorded base: branch.<branch>.korvane-base.
std::string branch_base_key(std::string_view branch);
// Writes the base (without a leading "origin/") under the branch's key in the repository's local
// configuration.
errors::Result<void> record_branch_base(const std::filesystem::path& folder, std::string_view branch,
                                        std::string_view base);
// The recorded base; none when absent or blank.
errors::Result<std::optional<std::string>> read_branch_base(const std::filesystem::path& path,
                                                            std::string_view branch);

}  // namespace engine::git_ops
