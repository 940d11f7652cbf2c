// Links inside folders and the read-only mark, as the deletion of a worktree meets them. Windows
// junctions and symbolic links are both symbolic links here: a link whose target is a folder plays
// the junction (its target is kept and it can be made again), any other link is a file link. The
// read-only attribute is a missing owner write bit.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace platform::links {

// Whether the entry itself (not followed) is a link; false when it cannot be read.
bool is_link(const std::filesystem::path& path);

// The target of a link that stands for a junction: the link's own text when it resolves to a
// folder; none for file links, dangling links and anything that is not a link.
std::optional<std::filesystem::path> junction_target(const std::filesystem::path& link);

// Removes the link itself, never its target: first as an empty folder, then as a file. The error is
// that of the file removal; a path holding a NUL is refused with invalid_argument.
std::error_code remove_link(const std::filesystem::path& link);

// Makes a junction at `link` that leads to `target`.
std::error_code create_junction(const std::filesystem::path& link, const std::filesystem::path& target);

// Whether the entry (not followed) carries the read-only mark; false when it cannot be read.
bool is_read_only(const std::filesystem::path& path);
// Clears the read-only mark of the entry and keeps its other mode bits.
std::error_code clear_read_only(const std::filesystem::path& path);
// Gives back the owner's write permission (and, for folders, read and search) to `root` and
// everything below it, so that a deletion can go through; links are neither changed nor entered.
// Best effort: what cannot be read is left alone.
void clear_read_only_tree(const std::filesystem::path& root);

}  // namespace platform::links
