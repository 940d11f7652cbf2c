// Unicode operations over UTF-8 text (ICU underneath).
#pragma once

#include <string>
#include <string_view>

namespace text {

// Invalid sequences become U+FFFD, one per maximal ill-formed subpart.
std::string utf8_lossy(std::string_view bytes);
// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view s);
// Removes characters with the Unicode White_Space property from the end only.
std::string_view trim_end_white_space(std::string_view s);
// The Unicode default uppercase mapping (full: ß becomes SS).
std::string to_upper(std::string_view s);
// The Unicode default lowercase mapping (context-sensitive: a final capital sigma becomes ς).
std::string to_lower(std::string_view s);

}  // namespace text
