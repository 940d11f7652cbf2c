// Import of a repository from a zip archive: extraction into a hidden staging folder beside the
// destination, the repository root found in what was extracted, its hooks and command-bearing
// configuration disabled, one rename into place, and a check that libgit2 can open it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/repos/zip_import/extract.h"
#include "core/repos/zip_import/untrusted.h"

namespace git_import {

inline constexpr std::string_view kStagingPrefix = ".korvane-import-";

struct Imported {
  std::filesystem::path repo_path;     // the destination
  untrusted::Disabled disabled;        // what was taken out of use in the imported repository
};

// The folder name an archive imports under: its file stem (".name" kept whole), valid UTF-8, with
// surrounding white space removed; none when there is no stem or it is not UTF-8. The caller
// checks it as a folder name.
std::optional<std::string> archive_folder_name(const std::filesystem::path& archive);

// Removes from `parent` every staging folder of ours (the prefix and six letters or digits, a real
// folder) that no live import holds: what killed imports left. Called by every import before it
// creates its own.
void sweep_stale_staging(const std::filesystem::path& parent);

// Imports `archive` into `destination`, which must not exist. Runs on the blocking pool. Errors:
// io, dest_exists, import_zip_invalid, import_not_git_repo, repo_not_found.
errors::Result<Imported> import_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                    const extract::Limits& limits = {});

}  // namespace git_import
