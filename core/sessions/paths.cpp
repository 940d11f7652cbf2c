/*
 * Splits and compares session folders by path components through the loose helpers of core/paths,
 * and rewrites a folder by a list of remaps.
 */
#include "core/sessions/paths.h"

#include "core/paths/lexical.h"

namespace sessions {

namespace fs = std::filesystem;

std::vector<std::string> path_components(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view c : paths::loose_components(text, true)) out.emplace_back(c);
  return out;
}

// The helper takes the path first and the root second, the reverse of this signature.
std::optional<std::vector<std::string>> relative_components(const fs::path& root, const fs::path& path) {
  return paths::loose_relative_components(path, root);
}

paths::Subpath relative_subpath(const fs::path& root, const fs::path& path) { return paths::loose_subpath(path, root); }

bool path_is_within(const fs::path& root, const fs::path& path) { return paths::loose_is_within(path, root); }

std::string remap_path(const std::vector<PathRemap>& remaps, const fs::path& path) {
  // The first match in list order wins: with /OLD/repo mapped to /work/repo, /old/repo/sub gives
  // /work/repo/sub.
  for (const PathRemap& remap : remaps) {
    if (path_components(remap.from.native()).empty()) continue;
    auto rest = relative_components(remap.from, path);
    if (!rest) continue;
    fs::path out = remap.to;
    for (const std::string& c : *rest) out /= fs::path(c);
    return out.native();
  }
  return path.native();
}

}  // namespace sessions
