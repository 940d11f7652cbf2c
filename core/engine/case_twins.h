// Case twins: references whose names differ only in letter case (full Unicode lower-casing). On a
// case-insensitive file system their loose files collide; packing the remote-tracking references
// into packed-refs removes the colliding files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace engine::case_twins {

// Groups of full reference names (refs/remotes/...) that are case twins of one another: each group
// sorted by bytes, groups ordered by their lower-cased name.
using TwinGroups = std::vector<std::vector<std::string>>;

// The pack-refs arguments for the remote-tracking references: `--include refs/remotes/*` where git
// has it (2.42), else `--all`.
std::vector<std::string> pack_refs_args();
// Packs the remote-tracking references; answers the failure text (and logs a warning), never fails.
std::optional<std::string> pack_remote_refs(const std::filesystem::path& folder);
// The same run without the warning.
std::optional<std::string> run_pack_remote_refs(const std::filesystem::path& folder);
// pack_remote_refs, skipped when no loose reference under refs/remotes is left to pack (nothing
// can collide then). A folder that cannot be read as a repository is packed, so git reports it.
std::optional<std::string> pack_loose_remote_refs(const std::filesystem::path& folder);

// A local branch that equals `branch` ignoring case but differs from it; none also on any failure.
std::optional<std::string> local_branch_twin(const std::filesystem::path& folder, std::string_view branch);
// The same among refs/remotes/<remote>/* (HEAD skipped), answered without the prefix.
std::optional<std::string> remote_branch_twin(const std::filesystem::path& folder, std::string_view remote,
                                              std::string_view branch);

// The names (duplicates allowed) grouped by their lower-cased form; only groups of two or more
// different names are kept.
TwinGroups group_twins(const std::vector<std::string>& names);
errors::Result<TwinGroups> remote_twin_groups(const std::filesystem::path& folder);
// The other members of the name's group, in group order; empty without a group.
std::vector<std::string> twins_of(const TwinGroups& groups, std::string_view name);

// False when the reference, looked up by name, does not give the commit it has in the listing.
errors::Result<bool> remote_ref_consistent(const std::filesystem::path& folder, std::string_view full_name);
// Packs when refs/remotes/<remote>/<branch> is shadowed; remote_ref_shadowed when that does not help.
errors::Result<void> pack_if_shadowed(const std::filesystem::path& folder, std::string_view remote,
                                      std::string_view branch);

}  // namespace engine::case_twins
