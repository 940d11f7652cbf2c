/*
 * Lowercases a copy, changing only A to Z, so multi-byte UTF-8 survives.
 */
#include "core/text/ascii.h"

namespace text {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace text
