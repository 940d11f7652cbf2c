// Lexical pieces of a path, read component by component: repeated separators, a trailing
// separator and "." components make no difference.
#pragma once

#include <filesystem>
#include <optional>

namespace paths {

// The last component; none for a root, an empty path or a path ending in "..".
std::optional<std::filesystem::path> file_name(const std::filesystem::path& p);
// The path without its last component; none for a root or an empty path ("name" gives "").
std::optional<std::filesystem::path> parent(const std::filesystem::path& p);

}  // namespace paths
