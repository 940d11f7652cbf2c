#include "core/json/write.h"

#include <charconv>

#include "core/errors.h"
#include "core/text/utf8.h"

namespace json_write {
namespace {

void append_escaped_byte(std::string& out, char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (static_cast<unsigned char>(c) < 0x20) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
    return;
  }
  out += c;
}

// Appends s escaped; invalid sequences either replaced (lossy) or answered as false.
bool append_body(std::string& out, std::string_view s, bool lossy) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      append_escaped_byte(out, s[i]);
      ++i;
      continue;
    }
    size_t start = i;
    if (text::next_code_point(s, i) < 0) {
      if (!lossy) return false;
      out += "\xEF\xBF\xBD";
      continue;
    }
    out.append(s.substr(start, i - start));
  }
  return true;
}

}  // namespace

bool is_utf8(std::string_view s) { return text::valid_utf8(s); }

bool append_string(std::string& out, std::string_view s) {
  size_t mark = out.size();
  out += '"';
  if (!append_body(out, s, false)) {
    out.resize(mark);
    return false;
  }
  out += '"';
  return true;
}

void append_string_lossy(std::string& out, std::string_view s) {
  out += '"';
  append_body(out, s, true);
  out += '"';
}

std::expected<void, std::string> append_path(std::string& out, const std::filesystem::path& p) {
  if (!append_string(out, p.native())) return std::unexpected(std::string(errors::kInvalidPathUtf8));
  return {};
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    if (text::next_code_point(s, i) < 0) out += "\xEF\xBF\xBD";
    else out.append(s.substr(start, i - start));
  }
  return out;
}

std::string path_lossy(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

}  // namespace json_write
