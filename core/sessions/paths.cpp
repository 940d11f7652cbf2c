#include "core/sessions/paths.h"

#include <string_view>

#include "core/text/ascii.h"

namespace sessions {

std::vector<std::string_view> path_components(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    std::size_t j = text.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = text.size();
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::optional<std::vector<std::string>> relative_components(const std::filesystem::path& root,
                                                            const std::filesystem::path& path) {
  const auto r = path_components(root.native());
  const auto p = path_components(path.native());
  if (p.size() < r.size()) return std::nullopt;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (!text::ascii_iequal(r[i], p[i])) return std::nullopt;
  return std::vector<std::string>(p.begin() + static_cast<std::ptrdiff_t>(r.size()), p.end());
}

bool path_is_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  return relative_components(root, path).has_value();
}

}  // namespace sessions
