/*
 * Replaces {{name}} placeholders in a text with values from a map. Rendering and name collection
 * share one scanner, which returns either the finished text or the list of names it could not
 * resolve; collection passes no map, so each name it meets counts as unresolved. Escaping for JSON
 * is a separate step on the values, made before rendering, so that they fit inside string literals
 * the template already quotes.
 */
#include "core/configurators/render.h"

#include <algorithm>

#include "core/json/write.h"
#include "core/text/ascii.h"

namespace configurators::render {

namespace {

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// One pass over the text; `values` null collects the names only.
Rendered scan(std::string_view text, const Values* values) {
  std::string out;
  if (values) out.reserve(text.size());
  std::vector<std::string> unresolved;
  size_t p = 0;
  const size_t n = text.size();
  while (p < n) {
    if (text[p] == '{' && p + 1 < n && text[p + 1] == '{') {
      size_t q = p + 2;
      while (q < n && is_name_char(text[q])) ++q;
      // In "{{a.b}}" at p = 0, q stops at 5 and scanning resumes at 7. An empty name, a blank
      // inside or a missing closing brace leaves the text as it is.
      if (q > p + 2 && q + 1 < n && text[q] == '}' && text[q + 1] == '}') {
        std::string_view name = text.substr(p + 2, q - p - 2);
        auto it = values ? values->find(name) : Values::const_iterator{};
        if (values && it != values->end()) {
          out += it->second;
        } else {
          if (std::find(unresolved.begin(), unresolved.end(), name) == unresolved.end())
            unresolved.emplace_back(name);
          if (values) out.append(text.substr(p, q + 2 - p));
        }
        p = q + 2;
        continue;
      }
    }
    // Bytes are copied one by one; a multi-byte sequence never holds '{', so it stays whole.
    if (values) out += text[p];
    // Moving on by a single byte lets "{{{a}}" still match from its second brace.
    ++p;
  }
  // One missing name is enough to discard the partly rendered text.
  if (!unresolved.empty()) return Rendered{std::move(unresolved)};
  return Rendered{std::move(out)};
}

}  // namespace

Rendered render_template(std::string_view text, const Values& values) { return scan(text, &values); }

std::vector<std::string> placeholder_names(std::string_view text) {
  Rendered r = scan(text, nullptr);
  // A text without placeholders gives the string alternative, on which std::get<1> would throw.
  if (r.ok()) return {};
  return std::move(std::get<1>(r.value));
}

bool is_json_destination(std::string_view dest) {
  return dest.size() >= 5 && text::ascii_iequal(dest.substr(dest.size() - 5), ".json");
}

Values json_escaped(const Values& values) {
  Values out;
  for (const auto& [name, value] : values) {
    std::string quoted;
    json_write::append_string_lossy(quoted, value);
    out.emplace(name, quoted.substr(1, quoted.size() - 2));
  }
  return out;
}

}  // namespace configurators::render
