// UTF-8 decoding shared by the writers and readers that must refuse or escape invalid text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// Decodes the sequence at s[i]: answers the code point and advances i past it, or answers -1 and
// advances one byte when s[i] does not start a valid sequence (overlong forms and surrogates included).
std::int32_t next_code_point(std::string_view s, std::size_t& i);
bool valid_utf8(std::string_view s);
// The number of code points (an invalid byte counts as one).
std::size_t code_point_count(std::string_view s);
void append_utf8(std::string& out, std::uint32_t code_point);
// The first n characters of the text (an invalid byte counts as one).
std::string_view first_chars(std::string_view s, std::size_t n);

}  // namespace text
