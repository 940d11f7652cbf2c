// Small shared pieces of the git engine: opening a repository with libgit2 and remote prefixes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/git/libgit2.h"

namespace engine {

// Exactly this folder (no search upwards); repo_not_found {path, libgit2's message}.
errors::Result<git::Repository> open_repo(const std::filesystem::path& path);

// The name without a leading "<remote>/" (exact bytes), else unchanged: origin/main -> main.
std::string strip_remote_prefix(std::string_view name, std::string_view remote);

}  // namespace engine
