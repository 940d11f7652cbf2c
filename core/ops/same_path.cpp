/*
 * Compares two paths by their components; same_path first swaps each for its canonical form where
 * the file system can resolve it.
 */
#include "core/ops/same_path.h"

#include <system_error>
#include <vector>

namespace ops {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const fs::path& c : p) {
    if (c.empty() || c == ".") continue;
    out.push_back(c);
  }
  return out;
}

fs::path canonical_or_given(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

bool components_equal(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool same_path(const fs::path& a, const fs::path& b) {
  if (a.native() == b.native()) return true;
  // Each side falls back on its own, so a resolved path may be compared with one as given.
  return components_equal(canonical_or_given(a), canonical_or_given(b));
}

}  // namespace ops
