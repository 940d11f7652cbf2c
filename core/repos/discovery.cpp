#include "core/repos/discovery.h"

#include <algorithm>
#include <chrono>

#include "core/logging.h"
#include "core/text/utf8.h"

namespace discovery {
namespace fs = std::filesystem;

namespace {

bool is_repo_folder(const fs::path& path, std::string& name) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  if (!fs::exists(path / ".git", ec)) return false;
  name = path.filename().string();
  return text::valid_utf8(name) && !name.starts_with('.');
}

constexpr std::string_view kTarget = "korvane_core::discovery";

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

std::vector<DiscoveredRepo> list_repos(fs::directory_iterator it, const fs::path& root) {
  std::vector<DiscoveredRepo> found;
  std::error_code ec;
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

}  // namespace

errors::Result<std::vector<DiscoveredRepo>> scan_repos(const fs::path& root) {
  const logging::Span span("scan_repos", {{"root", root.string()}});
  const auto start = std::chrono::steady_clock::now();
  std::vector<DiscoveredRepo> found;
  std::error_code ec;
  if (fs::is_directory(root, ec)) {
    fs::directory_iterator it(root, ec);
    if (ec) {
      auto error = errors::io_error_owned("read_dir " + root.string(), ec);
      logging::warn(kTarget, "scan_repos fallo", {{"elapsed_ms", elapsed_ms(start)}, {"error", errors::fmt_core_error(error)}});
      return errors::fail(std::move(error));
    }
    found = list_repos(std::move(it), root);
  }
  logging::info(kTarget, "scan_repos ok", {{"elapsed_ms", elapsed_ms(start)}, {"count", found.size()}});
  return found;
}

}  // namespace discovery
