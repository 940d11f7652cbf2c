// Loads the agent sessions' summary cache file into the process-wide cache (agent sessions).
#pragma once

#include <filesystem>

namespace app::boot {

void load_session_summary_cache(const std::filesystem::path& file);

}  // namespace app::boot
