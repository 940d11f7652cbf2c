// Whether a session's folder lies within another folder, as the session lists compare folders.
#pragma once

#include <filesystem>

namespace sessions {

// True when path is container itself or lies below it; components compared without regard to
// ASCII case ("\" and "/" both separate). Never fails.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& container);

}  // namespace sessions
