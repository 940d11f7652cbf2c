// Writes the embedded configurators folder out into the data folder (the configurator engine).
#pragma once

#include <filesystem>

#include "core/configurators/embedded.h"
#include "core/errors.h"

namespace app::boot {

// The prepared "configurators" folder of the data folder, or why it could not be prepared.
errors::Result<configurators::embedded::PreparedConfigurators> extract_configurators(
    const std::filesystem::path& data_dir);

}  // namespace app::boot
