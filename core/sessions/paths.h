// Folder remapping of session logs: recorded folders are plain texts written by other programs, with
// either slash, any letter case and sometimes a trailing separator; they are matched by
// paths::loose_subpath and its kin, on the texts alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths/lexical.h"

namespace sessions {

// One folder remapping: sessions recorded under `from` are attributed to `to`.
struct PathRemap {
  std::filesystem::path from;
  std::filesystem::path to;
  bool operator==(const PathRemap&) const = default;
};

// The session side's names for the recorded-folder questions of core/paths, root first: a folder
// lies within itself, components split at '/' and '\\', "." and ".." kept, A-Z folded.
std::vector<std::string> path_components(std::string_view text);
std::optional<std::vector<std::string>> relative_components(const std::filesystem::path& root,
                                                            const std::filesystem::path& path);
paths::Subpath relative_subpath(const std::filesystem::path& root, const std::filesystem::path& path);
bool path_is_within(const std::filesystem::path& root, const std::filesystem::path& path);

// The path rewritten through the first remap whose `from` contains it (remaining components joined
// onto `to`), else the path's own text. A remap whose `from` has no component is skipped: it would
// claim every folder.
std::string remap_path(const std::vector<PathRemap>& remaps, const std::filesystem::path& path);

}  // namespace sessions
