/*
 * Joins the directives into one header value in the map's name order, so {"script-src": "'self'"}
 * with digest D gives "script-src 'self' D"; an empty policy gives an empty string.
 */
#include "desktop/window/csp.h"

#include <algorithm>

namespace window::csp {

std::string header_text(const Policy& policy, std::span<const std::string_view> digests) {
  std::string out;
  for (const auto& [name, sources] : policy.directives) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    out += sources;
    bool exempt = std::ranges::find(policy.exempt, name) != policy.exempt.end();
    if (name == "script-src" && !exempt) {
      for (auto d : digests) {
        out += ' ';
        out += d;
      }
    }
  }
  return out;
}

}  // namespace window::csp
