/*
 * Splits a Windows path text into typed components without touching the file system. prefix_length
 * measures a leading drive, UNC, device or verbatim prefix and sets two flags; components then
 * emits that prefix, a written or implied root, and the remaining names in one left-to-right pass.
 * Each text is a view into the caller's string, which must outlive the result.
 */
#include "core/paths/windows_components.h"

#include <cstddef>

namespace paths::windows {
namespace {

bool is_sep(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of the component that starts at `from`, up to the next separator.
std::size_t component_end(std::string_view s, std::size_t from, bool verbatim) {
  while (from < s.size() && !is_sep(s[from], verbatim)) ++from;
  // An index into s; it equals s.size() when no separator follows.
  return from;
}

// The byte length of the prefix (0 when there is none) and whether it is verbatim.
std::size_t prefix_length(std::string_view s, bool& verbatim, bool& implies_root) {
  verbatim = false;
  implies_root = false;
  if (s.size() >= 2 && is_sep(s[0], false) && is_sep(s[1], false)) {
    if (s.size() >= 4 && s.substr(0, 4) == "\\\\?\\") {
      verbatim = true;
      implies_root = true;
      std::size_t at = 4;
      if (s.substr(at, 4) == "UNC\\") {
        at = component_end(s, at + 4, true);                         // server
        if (at < s.size()) at = component_end(s, at + 1, true);      // share
        return at;
      }
      if (s.size() >= at + 2 && is_letter(s[at]) && s[at + 1] == ':') return at + 2;
      return component_end(s, at, true);
    }
    if (s.size() >= 4 && s[2] == '.' && is_sep(s[3], false)) {
      implies_root = true;
      return component_end(s, 4, false);
    }
    const std::size_t server_end = component_end(s, 2, false);
    if (server_end == 2 || server_end >= s.size()) return 0;
    const std::size_t share_end = component_end(s, server_end + 1, false);
    // A share must have at least one character: for "\\srv\" server_end is 5 and share_end is 6,
    // so there is no prefix and the separators become a root.
    if (share_end == server_end + 1) return 0;
    implies_root = true;
    return share_end;
  }
  if (s.size() >= 2 && is_letter(s[0]) && s[1] == ':') return 2;
  return 0;
}

}  // namespace

std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  bool verbatim = false, implies_root = false;
  const std::size_t prefix = prefix_length(path, verbatim, implies_root);
  if (prefix > 0) out.push_back({ComponentKind::Prefix, path.substr(0, prefix)});
  std::size_t at = prefix;
  const bool rooted = at < path.size() && is_sep(path[at], verbatim);
  // An implied root with no separator after the prefix gets an empty text. "C:a" gets no root at
  // all and stays relative to the drive.
  if (rooted || implies_root) out.push_back({ComponentKind::RootDir, rooted ? path.substr(at, 1) : std::string_view()});
  // A prefix alone does not clear this, so the "." in "C:.\a" is still reported as CurDir.
  bool first = !rooted && !implies_root;
  while (at < path.size()) {
    while (at < path.size() && is_sep(path[at], verbatim)) ++at;
    if (at >= path.size()) break;
    const std::size_t end = component_end(path, at, verbatim);
    const std::string_view part = path.substr(at, end - at);
    if (part == "." && !verbatim) {
      if (first) out.push_back({ComponentKind::CurDir, part});
    } else if (part == ".." && !verbatim) {
      out.push_back({ComponentKind::ParentDir, part});
    } else {
      out.push_back({ComponentKind::Normal, part});
    }
    first = false;
    at = end;
  }
  return out;
}

}  // namespace paths::windows
