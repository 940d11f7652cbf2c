// Whether two path texts name the same entry, judged from the texts alone: the comparison that
// stands in for Windows path equality. "/" is the only separator (a backslash is part of a name),
// letter case counts, repeated and trailing separators and "." components make no difference, and
// ".." stays where it is. Nothing is resolved on the file system.
#pragma once

#include <filesystem>

namespace platform {

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `path` is `folder` or lies below it, component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);
// Whether the text starts at the root ("/").
bool is_absolute_path(const std::filesystem::path& path);

}  // namespace platform
