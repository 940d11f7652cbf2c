// Where the imported configuration packs lie.
#pragma once

#include <filesystem>
#include <optional>

#include "core/errors.h"

namespace app {

// The data folder joined with "config-packs"; none when the data folder is unknown.
std::optional<std::filesystem::path> config_packs_dir();
// The same; io {"resolve the config-packs folder", "LOCALAPPDATA is not set"} when unknown.
errors::Result<std::filesystem::path> config_packs_dir_or_error();

}  // namespace app
