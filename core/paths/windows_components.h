// Windows path texts split as Windows' own path parser splits them: drive, UNC and verbatim
// prefixes, a root, "." and "..". Pure text work; names that travel to Windows are judged by it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace paths::windows {

enum class ComponentKind : std::uint8_t { Prefix, RootDir, CurDir, ParentDir, Normal };

struct Component {
  ComponentKind kind = ComponentKind::Normal;
  std::string_view text;
  bool operator==(const Component&) const = default;
};

// "\" and "/" separate (only "\" after a verbatim "\\?\" prefix); repeated and trailing separators
// add nothing, and a "." counts only as the first component of a relative path.
std::vector<Component> components(std::string_view path);

}  // namespace paths::windows
