// The bytes a JSON string carries as they are, found a run at a time: the readers and writers
// copy such runs whole instead of decoding or escaping byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace json_plain {

// Printable ASCII other than the quote and the backslash.
constexpr bool is_plain(unsigned char b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; }

// The end of the run of plain bytes that starts at s[i] (i itself when s[i] is not plain).
inline std::size_t run_end(std::string_view s, std::size_t i) {
  // Eight bytes at a time while none is a control byte, a high byte, a quote or a backslash.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const std::uint64_t special = (w & kHigh) | ((w - 0x20 * kOnes) & ~w & kHigh) | has_zero(w ^ ('"' * kOnes)) |
                                  has_zero(w ^ ('\\' * kOnes));
    if (special != 0) break;
    i += 8;
  }
  while (i < s.size() && is_plain(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

}  // namespace json_plain
