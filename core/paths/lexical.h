// Paths read as text, component by component, without asking the file system.
// Where a function takes a path and a folder, the path comes first: is_within(path, folder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace paths {

// ---- native paths: "/" separates; repeated separators, a trailing separator and "." make no difference

// The last component; none for a root, an empty path or a path ending in "..".
std::optional<std::filesystem::path> file_name(const std::filesystem::path& p);
// The last component as text, invalid UTF-8 replaced; the whole path when it has none.
std::string file_name_text(const std::filesystem::path& p);
// The path without its last component; none for a root or an empty path ("name" gives "").
std::optional<std::filesystem::path> parent(const std::filesystem::path& p);

// Equal by components: ".." is kept as it is; letter case counts.
bool components_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether path lies at or below folder, component by component, judged as components_equal judges
// (repeated and trailing separators and "." make no difference, ".." stays where it is).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// ---- loose texts, the way Windows-style paths from other programs and from the window are compared:
// "\" and "/" both separate components; empty and "." components do not count.

// The non-empty components; "." ones too when keep_dots.
std::vector<std::string_view> loose_components(std::string_view path, bool keep_dots = false);
// Whether the text begins with a separator.
bool loose_rooted(std::string_view path);
// Same rootedness and the same components, compared exactly.
bool loose_equal(std::string_view a, std::string_view b);

// ---- folders recorded by other programs (session logs): the loose split with "." and ".." as
// ordinary components, letters A-Z folded, rootedness not compared. A folder without components
// holds every path.

// Where path lies relative to folder.
struct Subpath {
  enum class Kind : std::uint8_t { Outside, Same, Below };
  Kind kind = Kind::Outside;
  std::string text;  // Below: the remaining components joined with "/"
  bool operator==(const Subpath&) const = default;
};
Subpath loose_subpath(const std::filesystem::path& path, const std::filesystem::path& folder);
// The components of path after those of folder (empty when both name the same folder); none when
// path does not lie at or below folder.
std::optional<std::vector<std::string>> loose_relative_components(const std::filesystem::path& path,
                                                                  const std::filesystem::path& folder);
bool loose_is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// ---- texts handed to the system as paths

// Whether the text can be a path, or part of one, on this platform: any bytes but NUL, where the
// system calls would end the path ("a/\0" would name "a/").
bool is_path_text(std::string_view text);
// The cause of the io errors that refuse such a text.
inline constexpr std::string_view kNulInPath = "the path cannot contain a NUL character";

// ---- relative texts that must stay inside the folder they are joined to

// Accepts a non-empty relative path without drive, share or device prefix, root or ".." component,
// that is_path_text accepts. Both "/" and "\" separate components and drive letters count, so that
// the check holds for the Windows machines these folders travel to. Fails with io
// {"relative path <text>", cause}.
errors::Result<void> validate_relative_path(std::string_view text);

}  // namespace paths
