/*
 * Builds compact JSON by appending to a string the caller owns, leaving commas and brackets to the
 * caller. Strings go through append_body, which copies plain runs whole and handles the remaining
 * bytes one character at a time. The strict entry points undo their own output when the text is
 * not valid UTF-8, while the lossy ones substitute U+FFFD and carry on. Numbers are formatted
 * through std::to_chars, so the locale has no influence on them.
 */
#include "core/json/write.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/errors.h"
#include "core/json/plain.h"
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
    // An empty run means the byte at i needs an escape or decoding, so the code below must consume
    // it for the loop to progress.
    if (const size_t run = json_plain::run_end(s, i); run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      append_escaped_byte(out, s[i]);
      ++i;
      continue;
    }
    size_t start = i;
    // The call moves i past what it read, even on failure. The lossy branch relies on that, as it
    // continues without advancing i itself.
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
  // Remembering the old length lets a failure remove the opening quote and any partial text while
  // keeping what the caller had already written.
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
  // The result can be ignored because lossy mode has no path that returns false.
  append_body(out, s, true);
  out += '"';
}

std::expected<void, std::string> append_path(std::string& out, const std::filesystem::path& p) {
  if (!append_string(out, p.native())) return std::unexpected(std::string(errors::kInvalidPathUtf8));
  return {};
}

std::string utf8_lossy(std::string_view s) {
  if (text::valid_utf8(s)) return std::string(s);
  std::string out;
  // This is a starting size, not a bound: one bad byte grows to the three bytes of U+FFFD.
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
  // The longest value has 20 digits, so the conversion cannot run out of room and ec needs no
  // check.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, p);
}

bool append_key(std::string& out, std::string_view key) {
  if (!append_string(out, key)) return false;
  out += ':';
  return true;
}

void append_f64(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Negative zero compares equal to 0, so its sign has to be read with signbit.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest digits and exponent, then laid out as fixed or scientific by the exponent.
  char buf[64];
  // For 123456.0 this yields 1.23456e+05, from which follow the digits 123456, exp10 5 and point
  // 6.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  // The copy supplies the terminating null that atoi needs, and atoi accepts both the plus sign
  // and the leading zero.
  const int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // digits before the decimal point
  // Whole numbers: 21.0 has digits 21 and point 2, so no zeros are added. 1e15 has point 16 and
  // gets 15 zeros, while 1e16 has point 17 and falls to the exponent form.
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    // The point falls inside the digits: 4.5 has digits 45 and point 1.
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    // Small fractions: 0.0001 has point -3, hence three zeros before the digit. The last power of
    // ten written this way is 1e-5, with point -4.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // One digit goes before the point and the exponent carries no plus sign or padding, as in
    // 1.5e20 and 1e-7.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

}  // namespace json_write
