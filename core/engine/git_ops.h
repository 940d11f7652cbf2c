// Small blocking questions and actions over one repository or worktree: HEAD, local changes,
// ahead/behind, half-done operations, branch existence, path equality and the recorded base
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

struct git_oid;
struct git_repository;

namespace engine::git_ops {

// `rev-parse HEAD`: the full commit name.
errors::Result<std::string> rev_parse_head(const std::filesystem::path& worktree);

// A reference read in process, without starting git: its commit, Missing when the repository has no
// such reference, Unknown when this reader cannot tell (not a repository root, an unborn HEAD, a
// reference store it does not read), where the caller asks git instead.
struct InProcessRef {
  enum class Kind : std::uint8_t { Found, Missing, Unknown } kind = Kind::Unknown;
  std::string sha;
};
InProcessRef read_ref_in_process(const std::filesystem::path& folder, const char* name);
// `git status --porcelain` with GIT_OPTIONAL_LOCKS=0, started as it is: the non-blank lines of
// standard output, each without its line ending (the status columns keep their blanks).
errors::Result<std::vector<std::string>> status_lines(const std::filesystem::path& folder);
// Whether `git status --porcelain` prints anything.
errors::Result<bool> has_local_changes(const std::filesystem::path& folder);
// Commits on the local side that the upstream lacks, and the reverse.
struct AheadBehind {
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  bool operator==(const AheadBehind&) const = default;
};
// Counted by libgit2 between two commits of the repository; none when it cannot walk them.
std::optional<AheadBehind> count_ahead_behind(git_repository& repo, const git_oid& local, const git_oid& upstream);
// `rev-list --left-right --count <local>...<upstream>` in the worktree; the names go after the end
// of git's options. Fails with git_failed {"rev-list <local>...<upstream>"}.
errors::Result<AheadBehind> ahead_behind(const std::filesystem::path& worktree, std::string_view local,
                                         std::string_view upstream);
// "<ahead> <behind>": each word an unsigned 32-bit number (a leading "+" allowed); a missing or
// unreadable word counts 0, further words are ignored.
AheadBehind parse_left_right(std::string_view output);

// A merge, cherry-pick, revert, rebase or sequencer run stopped half way: MERGE_HEAD,
// CHERRY_PICK_HEAD or REVERT_HEAD resolves, or rebase-merge, rebase-apply or sequencer exists.
errors::Result<bool> operation_in_progress(const std::filesystem::path& worktree);

// A local branch of that name, else a remote-tracking reference refs/remotes/<name>.
errors::Result<bool> branch_exists(const std::filesystem::path& repo, std::string_view name);
// A local branch of that name only.
errors::Result<bool> local_branch_exists(const std::filesystem::path& repo, std::string_view name);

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
