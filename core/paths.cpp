/*
 * Takes paths apart as text, without asking the file system: split cuts the native text at "/",
 * and file_name and parent use the last piece or rebuild what precedes it. The pieces are views
 * into the path's own string, so that path must outlive them.
 */
#include "core/paths.h"

#include <string_view>
#include <vector>

namespace paths {

namespace {

struct Components {
  bool absolute = false;
  std::vector<std::string_view> items;
};

Components split(const std::string& s) {
  Components c;
  c.absolute = !s.empty() && s.front() == '/';
  std::size_t pos = 0;
  while (pos <= s.size()) {
    std::size_t end = s.find('/', pos);
    if (end == std::string::npos) end = s.size();
    std::string_view item(s.data() + pos, end - pos);
    // A leading "." of a relative path is kept; every other "." is dropped.
    if (!item.empty() && (item != "." || (pos == 0 && !c.absolute))) c.items.push_back(item);
    pos = end + 1;
  }
  return c;
}

}  // namespace

std::optional<std::filesystem::path> file_name(const std::filesystem::path& p) {
  Components c = split(p.native());
  if (c.items.empty()) return std::nullopt;
  std::string_view last = c.items.back();
  if (last == ".." || last == ".") return std::nullopt;
  return std::filesystem::path(std::string(last));
}

std::optional<std::filesystem::path> parent(const std::filesystem::path& p) {
  Components c = split(p.native());
  if (c.items.empty()) return std::nullopt;
  // The root must be put back by hand, since it is no item: "/a" skips the loop and gives "/", not
  // "".
  std::string out = c.absolute ? "/" : "";
  for (std::size_t i = 0; i + 1 < c.items.size(); ++i) {
    if (i > 0) out += '/';
    out += c.items[i];
  }
  return std::filesystem::path(out);
}

}  // namespace paths
