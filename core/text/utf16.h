// UTF-16 little-endian as Windows interfaces carry it (registry strings, PowerShell's encoded
// commands), converted from and to the program's UTF-8 texts.
#pragma once

#include <string>
#include <string_view>

namespace text {

// The code units of the text as little-endian bytes: characters above U+FFFF as surrogate pairs, no
// byte-order mark, no terminator. Bytes that are not valid UTF-8 become U+FFFD.
std::string utf16le_bytes(std::string_view utf8);

// Decodes little-endian code units (an odd final byte is dropped), U+FFFD in place of unpaired
// surrogates. `replaced`, when given, tells whether anything had to be replaced.
std::string utf16le_to_utf8(std::string_view bytes, bool* replaced = nullptr);

}  // namespace text
