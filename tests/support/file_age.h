// Ageing files for tests of what killed runs left behind.
#pragma once

#include <cstdint>
#include <filesystem>

namespace test {

// Sets the modification time of `path` and of everything below it (links themselves, never
// followed) an hour back: what a killed run left a while ago.
void make_old(const std::filesystem::path& path);

// Sets the modification time of `path` to `seconds` after the epoch.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds);

}  // namespace test
