// The built-in lists of the registered repositories, gathered from the configuration packs.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/configurators/packs.h"
#include "core/errors.h"

namespace app {

// Reads state.yaml (a missing file: no repositories) and the packs, and groups the packs' entries
// by registered repository, disabled ones included.
errors::Result<std::map<std::string, config_packs::PackContribution>> load_pack_groups(const std::filesystem::path& state_file,
                                                                                const std::filesystem::path& packs_dir);

// {"<repo>": ["text", ...], ...} in the map's order (invalid UTF-8 replaced).
std::string write_repo_string_lists(const std::map<std::string, std::vector<std::string>>& lists);

}  // namespace app
