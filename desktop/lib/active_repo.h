// Lookups of registered repositories in state.yaml for the command bodies.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/errors.h"

namespace app {

// The registered path of the active repository with exactly this name (the repositories of the
// active repository mode, else the enabled ones). Unknown or inactive: io {"find enabled repo
// <name> in state.yaml", "repo no registrado o deshabilitado"}; errors locating or reading
// state.yaml pass through. Blocking.
errors::Result<std::filesystem::path> find_active_repo(std::string_view name);

}  // namespace app
