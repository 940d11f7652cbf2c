/*
 * Reads paths as text, under rules that differ by family, without asking the file system. Native
 * paths split at "/" alone and compare exactly; loose texts split at either slash. The checks
 * against recorded folders all go through loose_rest, which also keeps dots and folds ASCII case.
 * The splits return views, so the text passed in must outlive them.
 */
#include "core/paths/lexical.h"

#include <algorithm>
#include <cstdint>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace paths {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ---- native paths

struct Components {
  bool absolute = false;
  std::vector<std::string_view> items;
};

Components split(const std::string& s) {
  Components c;
  c.absolute = !s.empty() && s.front() == '/';
  std::size_t pos = 0;
  // The last pass takes what follows the final separator: "a/" gives "a" and then an empty piece,
  // which is dropped.
  while (pos <= s.size()) {
    std::size_t end = s.find('/', pos);
    if (end == std::string::npos) end = s.size();
    std::string_view item(s.data() + pos, end - pos);
    // A leading "." of a relative path is kept; every other "." is dropped.
    if (!item.empty() && (item != "." || (pos == 0 && !c.absolute))) c.items.push_back(item);
    pos = end + 1;
  }
  return c;
}

// Iterating an absolute path yields its root as a component of its own, so "/a" and "a" stay
// different; a trailing separator yields an empty one, dropped here.
std::vector<fs::path> normal_components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const fs::path& c : p) {
    if (c.empty() || c == ".") continue;
    out.push_back(c);
  }
  return out;
}

// ---- texts with either separator

// The components between separators; "." ones only when keep_dots.
std::vector<std::string_view> split_loose(std::string_view text, bool keep_dots) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      std::string_view c = text.substr(start, i - start);
      if (!c.empty() && (keep_dots || c != ".")) out.push_back(c);
      start = i + 1;
    }
  }
  return out;
}

// ---- relative texts

bool is_white_space(std::int32_t cp) {
  // These are the code points with the Unicode White_Space property, so a text of U+2003 alone
  // counts as blank.
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

bool blank(std::string_view s) {
  // next_code_point moves i forward itself, hence no increment here. An empty text skips the loop
  // and is blank.
  for (std::size_t i = 0; i < s.size();)
    if (!is_white_space(::text::next_code_point(s, i))) return false;
  return true;
}

}  // namespace

std::optional<fs::path> file_name(const fs::path& p) {
  Components c = split(p.native());
  if (c.items.empty()) return std::nullopt;
  std::string_view last = c.items.back();
  // A "." can be last only when it is the sole item, as in "." or "./", because split drops the
  // others.
  if (last == ".." || last == ".") return std::nullopt;
  return fs::path(std::string(last));
}

std::string file_name_text(const fs::path& p) { return ::text::utf8_lossy(file_name(p).value_or(p).native()); }

// ".." is removed like an ordinary name, not resolved: "a/.." gives "a". Joining the items anew
// also tidies the text, so "a//b/./" gives "a".
std::optional<fs::path> parent(const fs::path& p) {
  Components c = split(p.native());
  if (c.items.empty()) return std::nullopt;
  std::string out = c.absolute ? "/" : "";
  for (std::size_t i = 0; i + 1 < c.items.size(); ++i) {
    if (i > 0) out += '/';
    out += c.items[i];
  }
  return fs::path(out);
}

bool components_equal(const fs::path& a, const fs::path& b) { return normal_components(a) == normal_components(b); }

bool is_within(const fs::path& path, const fs::path& folder) {
  const auto p = normal_components(path), f = normal_components(folder);
  // The size test must come first, since std::equal reads f.size() elements of p and would run
  // past the end of a shorter path. Whole components are compared, so "/a/bc" is not within
  // "/a/b".
  return p.size() >= f.size() && std::equal(f.begin(), f.end(), p.begin());
}

std::vector<std::string_view> loose_components(std::string_view path, bool keep_dots) {
  return split_loose(path, keep_dots);
}

bool loose_rooted(std::string_view path) { return !path.empty() && is_separator(path.front()); }

bool loose_equal(std::string_view a, std::string_view b) {
  // Rootedness needs its own test, because "/a/b" and "a/b" split into the same components.
  return loose_rooted(a) == loose_rooted(b) && loose_components(a) == loose_components(b);
}

namespace {

// The components of path after those of folder, as views into path's text.
std::optional<std::vector<std::string_view>> loose_rest(const fs::path& path, const fs::path& folder) {
  const auto f = split_loose(folder.native(), true);
  // Dots are kept, so "..\other" under a folder still counts as below it; nothing is resolved
  // here.
  auto p = split_loose(path.native(), true);
  // This also keeps the loop below from reading past the end of p.
  if (f.size() > p.size()) return std::nullopt;
  for (std::size_t i = 0; i < f.size(); ++i)
    if (!::text::ascii_iequal(f[i], p[i])) return std::nullopt;
  p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(f.size()));
  return p;
}

}  // namespace

Subpath loose_subpath(const fs::path& path, const fs::path& folder) {
  auto rest = loose_rest(path, folder);
  // No rest means outside, which is the default kind; an empty rest means the same folder.
  if (!rest) return {};
  if (rest->empty()) return {.kind = Subpath::Kind::Same};
  Subpath out{.kind = Subpath::Kind::Below};
  for (std::size_t i = 0; i < rest->size(); ++i) {
    if (i > 0) out.text += '/';
    out.text += (*rest)[i];
  }
  return out;
}

std::optional<std::vector<std::string>> loose_relative_components(const fs::path& path, const fs::path& folder) {
  auto rest = loose_rest(path, folder);
  if (!rest) return std::nullopt;
  // The views are copied into strings, so the result does not depend on path staying alive.
  return std::vector<std::string>(rest->begin(), rest->end());
}

bool loose_is_within(const fs::path& path, const fs::path& folder) { return loose_rest(path, folder).has_value(); }

bool is_path_text(std::string_view text) { return text.find('\0') == std::string_view::npos; }

// The order of the checks decides which cause is reported when a text breaks several rules:
// "/a/../b" is refused as absolute, "\0/.." for its NUL. A "." is accepted here although it names
// the folder itself; resolve_inside turns it down separately.
errors::Result<void> validate_relative_path(std::string_view text) {
  auto fail = [&](std::string_view cause) {
    return errors::fail(errors::io_error_msg("relative path " + std::string(text), cause));
  };
  if (!is_path_text(text)) return fail(kNulInPath);
  // Also guarantees that text[0] exists for the test below.
  if (blank(text)) return fail("the path cannot be empty");
  // A drive ("C:"), a share or device ("\\server\share", "\\?\") or a root separator.
  if (is_separator(text[0]) || (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':'))
    return fail("the path must be relative, not absolute");
  // The split takes backslashes too, so "a\..\b" is refused even where "\" is a legal character in
  // a name. Only a whole ".." component counts; "..." and "..a" pass.
  for (std::string_view component : split_loose(text, true))
    if (component == "..") return fail("the path cannot contain '..'");
  return {};
}

}  // namespace paths
