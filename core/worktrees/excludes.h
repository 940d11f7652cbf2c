// The managed block of agent entries in a repository's local exclude file (info/exclude under the
// common git folder). Everything outside the block belongs to the user and is kept line for line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace excludes {

inline constexpr std::string_view kBeginLine =
    "# BEGIN korvane-manager exclude (gestionado) - no editar; se reconcilia solo";
inline constexpr std::string_view kEndLine = "# END korvane-manager exclude (gestionado)";

enum class ExcludeOutcome { Rewrote, Unchanged };

// "rewrote" / "unchanged"
std::string_view outcome_name(ExcludeOutcome outcome);

// Built-in entries not hidden, then custom entries, each kept once (exact byte comparison). A
// custom entry equal to a hidden built-in one is kept.
std::vector<std::string> effective_entries(const std::vector<std::string>& builtin,
                                           const std::vector<std::string>& hidden,
                                           const std::vector<std::string>& custom);

// The repository's exclude file: info/exclude under its common git folder, shared by every worktree.
errors::Result<std::filesystem::path> exclude_file_of(const std::filesystem::path& repo_path);

// Brings the exclude file of the repository at `repo_path` in line with `entries` (see below).
// Entries are checked before the repository is opened; a repository that cannot be opened is
// repo_not_found.
errors::Result<ExcludeOutcome> reconcile_exclude_block(const std::filesystem::path& repo_path,
                                                       const std::vector<std::string>& entries);

// Brings the exclude file in line with `entries`. Rewrites it (atomically, LF endings) only when its
// bytes change; refuses a file with two BEGIN markers or a BEGIN without END. `error_path` names
// the repository in an invalid-entry error. Blocking; callers hold the repository's lock.
errors::Result<ExcludeOutcome> reconcile_exclude_file(const std::filesystem::path& exclude_file,
                                                      const std::vector<std::string>& entries,
                                                      const std::filesystem::path& error_path);

}  // namespace excludes
