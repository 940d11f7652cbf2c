#include "desktop/startup/boot/session_cache.h"

namespace app::boot {

// The agent sessions feature is not built yet: its providers run without a cache.
void load_session_summary_cache(const std::filesystem::path&) {}

}  // namespace app::boot
