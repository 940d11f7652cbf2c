// Folder containment as the session lists compare it: components split at '/' and '\', empty
// components ignored, ASCII letter case ignored.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sessions {

// The non-empty components of a path text split at '/' and '\'.
std::vector<std::string_view> path_components(std::string_view text);

// True when path is root itself or lies below it.
bool path_is_within(const std::filesystem::path& root, const std::filesystem::path& path);

// The components of path below root, as written in path (empty when path is root); none when path
// does not lie within root.
std::optional<std::vector<std::string>> relative_components(const std::filesystem::path& root,
                                                            const std::filesystem::path& path);

}  // namespace sessions
