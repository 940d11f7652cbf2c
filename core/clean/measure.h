// Sizes of file trees, read through descriptors without following links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace clean {

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

struct TreeSize {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;  // folders, the measured one included, plus links met (never entered)
  TreeSize& operator+=(const TreeSize& o) {
    bytes = sat_add(bytes, o.bytes);
    files = sat_add(files, o.files);
    dirs = sat_add(dirs, o.dirs);
    return *this;
  }
  bool operator==(const TreeSize&) const = default;
};

// Never fails: an unreadable path is {0,0,0}, an unreadable folder one empty folder. A link, or a
// folder on another device, is {0,0,1}. Subfolders are measured in parallel near the top.
TreeSize measure_tree(const std::filesystem::path& path);
// The entry `name` of the open folder `dir_fd`, measured the same way.
TreeSize measure_tree_at(int dir_fd, std::string_view name);

}  // namespace clean
