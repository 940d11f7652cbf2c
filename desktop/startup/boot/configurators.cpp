/*
 * Hands the data folder to the configurator engine and returns its result unchanged.
 */
#include "desktop/startup/boot/configurators.h"

namespace app::boot {

errors::Result<configurators::embedded::PreparedConfigurators> extract_configurators(
    const std::filesystem::path& data_dir) {
  return configurators::embedded::extract_embedded(data_dir);
}

}  // namespace app::boot
