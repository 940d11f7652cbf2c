// The check shared by the providers of a session file path sent back by the window: a ".jsonl" file
// whose canonical path lies below the canonical sessions root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace sessions {

errors::CoreError invalid_session_path(std::string_view tool, const std::filesystem::path& path, std::string cause);

// The canonical regular file below the canonical root, or invalid_session_path with the path as
// given and one of the causes "expected a .jsonl file", "provider root is unavailable", "cannot
// canonicalize provider root: ...", "cannot canonicalize file: ..." or `outside_cause`.
errors::Result<std::filesystem::path> canonical_session_file(std::string_view tool, const std::filesystem::path& path,
                                                             const std::optional<std::filesystem::path>& root,
                                                             std::string_view outside_cause);

}  // namespace sessions
