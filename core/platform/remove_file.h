// Removal of one regular file, never a folder and never through a link.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

namespace platform::remove_file {

// Removes the file at `path` when the entry itself (links not followed) is a regular file. A folder
// is refused with EISDIR, a link with ELOOP, any other kind of entry with EPERM, a path holding a
// NUL with EINVAL.
std::error_code remove_regular_file(const std::filesystem::path& path);

// Test hook: asked before every removal; a non-zero answer fails it with that errno, as a file that
// another process holds would on Windows.
void set_remove_fault_for_tests(std::function<int(const std::filesystem::path&)> fault);

}  // namespace platform::remove_file
