/*
 * Decides from the text alone, without touching the disk, whether a path could lead out of the
 * folder it is joined to. The first check that fails picks the cause: blank, then absolute, then a
 * ".." component. The blank check must come first, because the next one reads text[0].
 */
#include "core/clean/validate.h"

#include <string>

#include "core/text/utf8.h"

namespace clean {

namespace {

bool is_white_space(std::int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!is_white_space(::text::next_code_point(s, i))) return false;
  return true;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

errors::Result<void> validate_relative_path(std::string_view text) {
  auto fail = [&](std::string_view cause) {
    return errors::fail(errors::io_error_msg("relative path " + std::string(text), cause));
  };
  if (blank(text)) return fail("the path cannot be empty");
  // A drive ("C:"), a share or device ("\\server\share", "\\?\") or a root separator.
  if (is_separator(text[0]) || (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':'))
    return fail("the path must be relative, not absolute");
  std::size_t start = 0;
  // "a/../b" is read as "a", "..", "b" and fails at the second. A part must equal ".." exactly, so
  // "..a" passes.
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    if (text.substr(start, end - start) == "..") return fail("the path cannot contain '..'");
    start = end + 1;
  }
  return {};
}

}  // namespace clean
