/*
 * Splits path texts at either slash into views of the caller's text and compares them piece by
 * piece; rootedness is compared apart, because a leading separator leaves no component behind.
 */
#include "core/ops/path_text.h"

namespace ops {

std::vector<std::string_view> loose_components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The extra pass at i == p.size() closes the last component when no separator follows it.
  for (std::size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/' || p[i] == '\\') {
      std::string_view c = p.substr(start, i - start);
      if (!c.empty() && c != ".") out.push_back(c);
      start = i + 1;
    }
  }
  return out;
}

bool loose_rooted(std::string_view p) { return !p.empty() && (p.front() == '/' || p.front() == '\\'); }

bool loose_equal(std::string_view a, std::string_view b) {
  return loose_rooted(a) == loose_rooted(b) && loose_components(a) == loose_components(b);
}

}  // namespace ops
