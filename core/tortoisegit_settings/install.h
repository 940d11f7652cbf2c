// Where TortoiseGitProc is: the configured path, the installer's registry values, the usual folders.
#pragma once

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

}  // namespace tortoisegit_settings
