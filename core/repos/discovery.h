// Discovery of the repositories that lie directly in a folder: every child folder holding .git.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.h"

namespace discovery {

struct DiscoveredRepo {
  std::string name;             // the folder name
  std::filesystem::path path;   // the scanned folder joined with the name
  bool operator==(const DiscoveredRepo&) const = default;
};

// The child folders of `root` that hold a .git folder or file, whose names are UTF-8 and do not
// begin with '.', sorted by name in byte order. A root that is not an existing folder gives an
// empty list; a folder that cannot be listed gives io ("read_dir <root>").
errors::Result<std::vector<DiscoveredRepo>> scan_repos(const std::filesystem::path& root);

}  // namespace discovery
