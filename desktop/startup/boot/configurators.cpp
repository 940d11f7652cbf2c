#include "desktop/startup/boot/configurators.h"

namespace app::boot {

// The configurator engine is not built yet.
errors::Result<std::filesystem::path> extract_configurators(const std::filesystem::path&) {
  return errors::fail(errors::Internal{.context = "extract embedded configurators", .cause = "not implemented"});
}

}  // namespace app::boot
