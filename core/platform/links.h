// Links inside folders and the read-only mark, as the deletion of a worktree meets them. Windows
// junctions and file links are all symbolic links here, so each one is kept by its own text and made
// again from it, whatever it leads to (a folder, a file or nothing). The read-only attribute is a
// missing owner write bit.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace platform::links {

// Whether the entry itself (not followed) is a link; false when it cannot be read.
bool is_link(const std::filesystem::path& path);

// The link's own text, exactly as stored (relative or absolute, dangling or not); none when the entry
// is not a link or the text cannot be read.
std::optional<std::filesystem::path> link_target(const std::filesystem::path& link);

// Removes the link itself, never its target: first as an empty folder, then as a file. The error is
// that of the file removal; a path holding a NUL is refused with invalid_argument.
std::error_code remove_link(const std::filesystem::path& link);

// Makes a link at `link` whose text is `target`; an entry already there is an error.
std::error_code create_link(const std::filesystem::path& link, const std::filesystem::path& target);

// Whether the entry (not followed) carries the read-only mark; false when it cannot be read.
bool is_read_only(const std::filesystem::path& path);
// Clears the read-only mark of the entry and keeps its other mode bits.
std::error_code clear_read_only(const std::filesystem::path& path);
// Gives back the owner's write permission (and, for folders, read and search) to `root` and
// everything below it, so that a deletion can go through; links are neither changed nor entered.
// Best effort: what cannot be read is left alone.
void clear_read_only_tree(const std::filesystem::path& root);

}  // namespace platform::links
