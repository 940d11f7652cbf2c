/*
 * Lists the git repositories directly under a root folder, sorted by name. scan_repos passes each
 * entry to is_repo_folder, which both decides and fills in the name. Subfolders are not descended
 * into.
 */
#include "core/discovery.h"

#include <algorithm>

#include "core/text/utf8.h"

namespace discovery {
namespace fs = std::filesystem;

namespace {

bool is_repo_folder(const fs::path& path, std::string& name) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  // Existence is enough, so a .git file, as in a linked worktree or submodule, counts too.
  if (!fs::exists(path / ".git", ec)) return false;
  name = path.filename().string();
  return text::valid_utf8(name) && !name.starts_with('.');
}

}  // namespace

errors::Result<std::vector<DiscoveredRepo>> scan_repos(const fs::path& root) {
  std::vector<DiscoveredRepo> found;
  std::error_code ec;
  // A missing root gives an empty list, not an error.
  if (!fs::is_directory(root, ec)) return found;

  fs::directory_iterator it(root, ec);
  if (ec) return errors::fail(errors::io_error_owned("read_dir " + root.string(), ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // the listing itself failed part-way: keep what was read
    const fs::path path = root / it->path().filename();
    std::string name;
    if (is_repo_folder(path, name)) found.push_back({std::move(name), path});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const DiscoveredRepo& a, const DiscoveredRepo& b) { return a.name < b.name; });
  return found;
}

}  // namespace discovery
