#include "core/sessions/paths.h"

#include "core/paths/lexical.h"

namespace sessions {

namespace fs = std::filesystem;

std::string remap_path(const std::vector<PathRemap>& remaps, const fs::path& path) {
  for (const PathRemap& remap : remaps) {
    if (paths::loose_components(remap.from.native(), true).empty()) continue;
    auto rest = paths::loose_relative_components(path, remap.from);
    if (!rest) continue;
    fs::path out = remap.to;
    for (const std::string& c : *rest) out /= fs::path(c);
    return out.native();
  }
  return path.native();
}

}  // namespace sessions
