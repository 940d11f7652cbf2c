// Where TortoiseGitProc is: the configured path, the installer's registry values, the usual folders.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace tortoisegit_settings {

// In order: the configured path as given; HKLM "SOFTWARE\TortoiseGit" "ProcPath"; its "Directory"
// followed by "\bin\TortoiseGitProc.exe"; TortoiseGitProc found on the PATH (the program runs by
// name on this platform); the two usual install folders of Windows.
std::vector<std::string> proc_candidates(std::string_view configured);

// The first candidate that is not blank and names an existing regular file, unchanged; else
// tortoise_git_not_found with every non-blank candidate.
errors::Result<std::string> locate_proc(const std::vector<std::string>& candidates);

// proc_candidates then locate_proc; the path found is not kept.
errors::Result<void> require_installed(std::string_view configured);

// Major, minor, build, revision.
using FileVersion = std::array<std::uint32_t, 4>;

// The product version of the first translation when it is four numbers, else the fixed file
// version, else none.
std::optional<FileVersion> file_version(const std::filesystem::path& path);

// The pieces between dots as unsigned 32-bit numbers; none when one is not.
std::optional<std::vector<std::uint32_t>> parse_version_text(std::string_view text);

}  // namespace tortoisegit_settings
