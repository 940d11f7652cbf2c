// Path equality of folders that may or may not exist.
#pragma once

#include <filesystem>

namespace ops {

// Equal by components: repeated separators, a trailing separator and "." components make no
// difference; ".." is kept as it is; letter case counts.
bool components_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// Each path in its canonical form when it resolves, else as given; then compared by components.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ops
