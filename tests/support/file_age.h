// Ageing files for tests of what killed runs left behind.
#pragma once

#include <filesystem>

namespace test {

// Sets the modification time of `path` and of everything below it (links themselves, never
// followed) an hour back: what a killed run left a while ago.
void make_old(const std::filesystem::path& path);

}  // namespace test
