// The bytes a JSON string carries as they are, found a run at a time: the readers and writers
// copy such runs whole instead of decoding or escaping byte by byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace json_plain {

// Printable ASCII other than the quote and the backslash.
constexpr bool is_plain(unsigned char b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; }

// The end of the run of plain bytes that starts at s[i] (i itself when s[i] is not plain).
inline std::size_t run_end(std::string_view s, std::size_t i) {
  while (i < s.size() && is_plain(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

}  // namespace json_plain
