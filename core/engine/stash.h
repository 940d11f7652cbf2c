// The stash of one worktree: push and pop, the entry a task made found by its commit (never taken
// as simply the newest entry), and the untracked files an entry holds.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace engine::stash {

// The object name of refs/stash; none when there is no stash.
errors::Result<std::optional<std::string>> current_sha(const std::filesystem::path& folder);

struct PushOutcome {
  std::optional<std::string> created_stash;  // none when git had nothing to stash
  std::vector<std::string> lines;
};
// `stash push -u -m <message>` (with the lock retry).
errors::Result<PushOutcome> push(const std::filesystem::path& folder, std::string_view message);

// A push that, when it fails, still names a stash git made before failing.
struct TrackedPush {
  errors::Result<PushOutcome> pushed;
  std::optional<std::string> kept;  // only on failure
};
TrackedPush push_tracked(const std::filesystem::path& worktree, std::string_view message);

struct Conflict {
  std::string head_before;
  std::string head_after;
  std::string stash;
  bool operator==(const Conflict&) const = default;
};
// Pops the entry of that commit (pop_entry); a failed pop (other than a held index lock or an entry
// no longer listed) is answered as a conflict record.
errors::Result<std::optional<Conflict>> pop(const std::filesystem::path& worktree, std::string_view head_before,
                                            std::string_view stash);

// `stash list --format=%H`, started as it is: the position of the entry whose commit is sha.
errors::Result<std::optional<std::size_t>> position(const std::filesystem::path& worktree, std::string_view sha);
// "stash@{n}".
std::string ref(std::size_t n);

// Pops the entry of that commit by its position: stash_gone when it is no longer listed, else the
// runner's answer (git keeps the entry when its pop fails).
errors::Result<std::vector<std::string>> pop_entry(const std::filesystem::path& worktree, std::string_view sha);

// The untracked files an entry holds (the tree of its third parent); none when it has no such parent.
errors::Result<std::vector<std::string>> untracked_files(const std::filesystem::path& worktree, std::string_view sha);
// A conflicted pop has already put the entry's untracked files back; they stay saved in the entry
// and would make the next pop refuse, so `git clean -f` takes them out of the working tree.
errors::Result<void> clean_untracked(const std::filesystem::path& worktree, std::string_view sha);

}  // namespace engine::stash
