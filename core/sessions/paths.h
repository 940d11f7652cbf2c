// Folder matching of session logs: recorded folders are plain texts written by other programs, with
// either slash, any letter case and sometimes a trailing separator. Everything here works on the
// texts alone and never touches the file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sessions {

// The non-empty pieces between "/" and "\" separators; "." and ".." are ordinary components.
std::vector<std::string> path_components(std::string_view text);

// The components of `path` after those of `root` (empty when both name the same folder); none when
// `path` does not lie at or below `root`. Components match byte for byte after folding A-Z only.
std::optional<std::vector<std::string>> relative_components(const std::filesystem::path& root,
                                                            const std::filesystem::path& path);

// Where `path` lies below `root`.
struct Subpath {
  enum class Kind : std::uint8_t { Outside, Same, Below };
  Kind kind = Kind::Outside;
  std::string text;  // Below: the remaining components joined with "/"
  bool operator==(const Subpath&) const = default;
};
Subpath relative_subpath(const std::filesystem::path& root, const std::filesystem::path& path);

// True when `path` is `root` itself or lies below it.
bool path_is_within(const std::filesystem::path& root, const std::filesystem::path& path);

// One folder remapping: sessions recorded under `from` are attributed to `to`.
struct PathRemap {
  std::filesystem::path from;
  std::filesystem::path to;
  bool operator==(const PathRemap&) const = default;
};

// The path rewritten through the first remap whose `from` contains it (remaining components joined
// onto `to`), else the path's own text. A remap whose `from` has no component is skipped: it would
// claim every folder.
std::string remap_path(const std::vector<PathRemap>& remaps, const std::filesystem::path& path);

}  // namespace sessions
