// Paths as the file system resolves them: canonical forms and checks that follow links.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace paths {

// The canonical form of the path, or the path as given when it has none.
std::filesystem::path canonical_or_given(const std::filesystem::path& path);

// Both paths canonical (each as given when it does not resolve), then loose_is_within: compared
// component by component without regard to ASCII case.
bool loose_is_within_resolved(const std::filesystem::path& path, const std::filesystem::path& folder);

// Each path in its canonical form when it resolves, else as given; then compared by components.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Both paths in their canonical forms when both resolve, else both as given; compared by components.
bool same_path_resolving_both(const std::filesystem::path& a, const std::filesystem::path& b);

// The entry `rel` names inside `root`, with its parent resolved through links: `rel` passes
// validate_relative_path, has at least one normal component, and the canonical parent lies inside
// the canonical root. The last component is never resolved, so a link there is the link itself.
// System failures while resolving are io errors with `context`; a path that leaves the root is
// io {"relative path <rel>", "the path leaves its folder"}. With parent_may_be_missing the parent is
// resolved as far as it exists (for folders about to be created). A root that is_path_text refuses
// is io {context, kNulInPath}.
errors::Result<std::filesystem::path> resolve_inside(const std::filesystem::path& root, std::string_view rel,
                                                     const std::string& context, bool parent_may_be_missing);

}  // namespace paths
