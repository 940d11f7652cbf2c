// The content-security policy of the web content and its header text for a served page.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace window::csp {

struct Policy {
  std::map<std::string, std::string> directives;  // directive name -> source text
  std::vector<std::string> exempt;                // directives that get no digests
};

// "script-src" (unless exempt) gets the digests appended after its own sources; every other
// directive is written as it is. Directives are separated by "; ".
std::string header_text(const Policy& policy, std::span<const std::string_view> digests);

}  // namespace window::csp
