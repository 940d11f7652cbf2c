// Folder trust in the coding agent's user file (.claude.json): the folder keys and the one change
// that marks a folder trusted.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/errors.h"

namespace trust {

// Backslashes become slashes and trailing slashes go; a drive root keeps one ("D:\" -> "D:/"), and
// so does the file-system root ("/").
std::string drive_prefix(std::string_view text);

// The comparison form of a project key: drive_prefix, then full Unicode lower case. Two keys name
// the same folder when their comparison forms are equal.
std::string project_key(std::string_view text);

// The key a new entry for this folder gets: drive_prefix of its text form (invalid bytes become
// U+FFFD) with a lower-case drive letter raised.
std::string folder_key(const std::filesystem::path& folder);

// Sets projects[<folder's entry>].hasTrustDialogAccepted to true in the user file, creating the
// file when it is missing. Writes nothing when the flag is already true; never rewrites a document
// that does not parse, nests deeper than 128 levels or does not have the expected shape (io error
// instead).
errors::Result<void> mark_workspace_trusted(const std::filesystem::path& claude_json,
                                            const std::filesystem::path& folder);

// Two-space indented JSON with sorted keys and no final line break, written through .tmp with the
// old file copied to .bak. The file and its backup keep the old file's permission bits; a new file
// is 0600 (the file holds the agent's account data).
errors::Result<void> write_claude_json(const std::filesystem::path& path, const nlohmann::json& document);

}  // namespace trust
