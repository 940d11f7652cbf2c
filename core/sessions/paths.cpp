#include "core/sessions/paths.h"

#include "core/text/ascii.h"

namespace sessions {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

template <class Fn>
void for_each_component(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      if (i > start) fn(text.substr(start, i - start));
      start = i + 1;
    }
  }
}

std::vector<std::string_view> component_views(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_component(text, [&out](std::string_view c) { out.push_back(c); });
  return out;
}

// The components of `path` after those of `root`, as views into path's text.
std::optional<std::vector<std::string_view>> remaining_views(std::string_view root, std::string_view path) {
  const auto r = component_views(root);
  auto p = component_views(path);
  if (r.size() > p.size()) return std::nullopt;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (!text::ascii_iequal(r[i], p[i])) return std::nullopt;
  p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(r.size()));
  return p;
}

}  // namespace

std::vector<std::string> path_components(std::string_view text) {
  std::vector<std::string> out;
  for_each_component(text, [&out](std::string_view c) { out.emplace_back(c); });
  return out;
}

std::optional<std::vector<std::string>> relative_components(const fs::path& root, const fs::path& path) {
  auto rest = remaining_views(root.native(), path.native());
  if (!rest) return std::nullopt;
  return std::vector<std::string>(rest->begin(), rest->end());
}

Subpath relative_subpath(const fs::path& root, const fs::path& path) {
  auto rest = remaining_views(root.native(), path.native());
  if (!rest) return {};
  if (rest->empty()) return {.kind = Subpath::Kind::Same};
  Subpath out{.kind = Subpath::Kind::Below};
  for (std::size_t i = 0; i < rest->size(); ++i) {
    if (i > 0) out.text += '/';
    out.text += (*rest)[i];
  }
  return out;
}

bool path_is_within(const fs::path& root, const fs::path& path) {
  return remaining_views(root.native(), path.native()).has_value();
}

std::string remap_path(const std::vector<PathRemap>& remaps, const fs::path& path) {
  for (const PathRemap& remap : remaps) {
    if (component_views(remap.from.native()).empty()) continue;
    auto rest = remaining_views(remap.from.native(), path.native());
    if (!rest) continue;
    fs::path out = remap.to;
    for (std::string_view c : *rest) out /= fs::path(std::string(c));
    return out.native();
  }
  return path.native();
}

}  // namespace sessions
