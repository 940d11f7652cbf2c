// What a workflow slug may be, what a single folder name is, and which folder names a repository
// of a workflow may not take.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace workflows {

inline constexpr std::size_t kMaxSlugBytes = 40;
// Names of a workflow folder's own entries, compared without regard to ASCII case.
inline constexpr std::array<std::string_view, 4> kReservedWorkflowEntries{"docs", "workflow.json", ".claude",
                                                                         "CLAUDE.md"};
inline constexpr std::string_view kSingleFolderReason =
    "debe ser un solo nombre de carpeta relativo (sin '..', '.', separadores ni unidades)";

// workflow_slug_invalid {slug, cause}: 1 to 40 bytes of a-z, 0-9, "-" and "_", no "--", no "-" at
// either end, not a reserved Windows device name.
errors::Result<void> validate_slug(std::string_view slug);

// Nothing, or the reason: Windows' path parser splits the text into exactly one plain name (a
// trailing separator is allowed; a drive, share, root, "." or ".." is not).
std::optional<std::string> validate_single_folder_name(std::string_view text);

// A worktree folder name inside a workflow: a single folder name (io), the shared folder-name rules
// (invalid_folder_name), and none of the workflow's own entry names (io).
errors::Result<void> validate_repo_dir(std::string_view name);

}  // namespace workflows
