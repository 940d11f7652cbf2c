// Loads the agent sessions' summary cache file and installs it process-wide (a file that cannot be
// read or parsed gives an empty cache).
#pragma once

#include <filesystem>

namespace app::boot {

void load_session_summary_cache(const std::filesystem::path& file);

}  // namespace app::boot
