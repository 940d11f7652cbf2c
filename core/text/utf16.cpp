/*
 * Converts between UTF-8 text and UTF-16 code units stored low byte first, one code point at a
 * time. Encoding splits characters above U+FFFF into surrogate pairs, and decoding joins them
 * again. Neither direction fails: what cannot be converted becomes U+FFFD.
 */
#include "core/text/utf16.h"

#include <cstdint>

#include "core/text/utf8.h"

namespace text {
namespace {

void put_unit(std::string& out, std::uint32_t u) {
  out += static_cast<char>(u & 0xFF);
  out += static_cast<char>((u >> 8) & 0xFF);
}

}  // namespace

std::string utf16le_bytes(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (std::size_t i = 0; i < utf8.size();) {
    std::int32_t cp = next_code_point(utf8, i);
    if (cp < 0) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // For U+1F600, v is 0xF600: the upper ten bits give D83D and the lower ten give DE00.
      const std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
      put_unit(out, 0xD800 + (v >> 10));
      put_unit(out, 0xDC00 + (v & 0x3FF));
    } else {
      put_unit(out, static_cast<std::uint32_t>(cp));
    }
  }
  return out;
}

std::string utf16le_to_utf8(std::string_view bytes, bool* replaced) {
  std::string out;
  out.reserve(bytes.size() / 2);
  bool any = false;
  const std::size_t n = bytes.size() / 2;
  auto unit = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * k])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * k + 1])) << 8);
  };
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t u = unit(k);
    // The k + 1 < n test comes before the reads of the next unit, so a high surrogate at the very
    // end counts as unpaired.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
      any = true;
    } else {
      append_utf8(out, u);
    }
  }
  if (replaced) *replaced = any;
  return out;
}

}  // namespace text
