/*
 * Opens the file and installs the result without checking for an installed cache;
 * load_session_summary_cache in app does that.
 */
#include "desktop/startup/boot/session_cache.h"

#include "core/sessions/summary_cache.h"

namespace app::boot {

void load_session_summary_cache(const std::filesystem::path& file) {
  sessions::summary_cache::install(sessions::summary_cache::open(file));
}

}  // namespace app::boot
