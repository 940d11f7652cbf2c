/*
 * Cuts each path text at '/' into an absolute flag and a list of components, then answers equality
 * and containment by comparing those lists.
 */
#include "core/platform/path_identity.h"

#include <string_view>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

struct Split {
  bool absolute = false;
  // The items are views into the path's own text, so a Split must not outlive the path it came
  // from.
  std::vector<std::string_view> items;
};

Split split(const fs::path& p) {
  const std::string& s = p.native();
  Split out;
  out.absolute = !s.empty() && s.front() == '/';
  std::size_t start = 0;
  // Runs one step past the end to close the last component: "/a/./b" gives "a" and "b".
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '/') continue;
    std::string_view item(s.data() + start, i - start);
    if (!item.empty() && item != ".") out.items.push_back(item);
    start = i + 1;
  }
  return out;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) {
  const Split x = split(a), y = split(b);
  return x.absolute == y.absolute && x.items == y.items;
}

bool path_within(const fs::path& path, const fs::path& folder) {
  const Split p = split(path), f = split(folder);
  if (p.absolute != f.absolute || p.items.size() < f.items.size()) return false;
  for (std::size_t i = 0; i < f.items.size(); ++i)
    if (p.items[i] != f.items[i]) return false;
  return true;
}

bool is_absolute_path(const fs::path& path) { return !path.native().empty() && path.native().front() == '/'; }

}  // namespace platform
