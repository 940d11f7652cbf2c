// ASCII-only text operations, for comparisons that fold the letters A-Z and nothing else.
#pragma once

#include <string>
#include <string_view>

namespace text {

// The text with A-Z turned into a-z; every other byte unchanged.
std::string ascii_lower(std::string_view s);

}  // namespace text
