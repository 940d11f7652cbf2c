/*
 * Turns JSON text, or an already built nlohmann value, into a tree of Node values and reads typed
 * data out of it with exact error messages. The parser stamps line and column on nodes as it
 * descends, and the readers hand a node to the error builders so that a refused value can be
 * traced back to its place in the text. Failures travel as returned errors, and the first one ends
 * the work. Both ways of building a tree keep one rule the number readers rely on: an Int node is
 * negative, and a non-negative integer is a UInt.
 */
#include "core/json/strict.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/json/plain.h"
#include "core/text/concat.h"
#include "core/text/utf8.h"

namespace json_strict {
namespace {

// Recursive descent over one text, with one byte of lookahead. The position is not reset, so an
// instance serves a single run(). The text is held as a view and must outlive the run, but the
// resulting nodes own copies of their strings.
class Parser {
 public:
  Parser(std::string_view text, size_t depth_limit) : text_(text), depth_limit_(depth_limit) {}

  // Reads one value with optional white space around it. Anything left over is an error, so "1 2"
  // is refused, and stepping over the first leftover byte first makes the error name that byte.
  Decoded<Node> run() {
    skip_ws();
    Node root;
    if (auto r = value(root, 0); !r) return std::unexpected(r.error());
    skip_ws();
    if (pos_ < text_.size()) {
      advance();
      return fail("trailing characters");
    }
    return root;
  }

 private:
  std::string_view text_;
  size_t depth_limit_;
  // Index of the next unread byte. line_ and line_start_ must move with it, so code that sets it
  // directly may do so only over bytes that hold no line feed.
  size_t pos_ = 0;
  uint32_t line_ = 1;
  // Index of the first byte of the current line. Columns are distances from it and so count bytes,
  // not characters.
  size_t line_start_ = 0;

  // The 1-based column of the next unread byte, used to stamp nodes. It differs from the column in
  // fail(), which looks back at the byte just read.
  uint32_t column() const { return static_cast<uint32_t>(pos_ - line_start_ + 1); }

  std::unexpected<Error> fail(std::string message) const {
    // Positions name the last character read, as readers of this family do.
    uint32_t col = static_cast<uint32_t>(pos_ - line_start_);
    // Since pos_ is one past the last byte read, the plain difference is already that byte's
    // 1-based column: in "[1 x" the x is index 3, pos_ is 4 after it, and column 4 is reported.
    // This is why callers advance() over an offending byte before failing. The difference is 0
    // right after a line feed, or when nothing was read, and is then raised to 1.
    return std::unexpected(Error{std::move(message), line_, col == 0 ? 1 : col});
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Steps over one byte and keeps the line count right. There must be a byte left, as the end is
  // not checked here.
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      line_start_ = pos_ + 1;
    }
    ++pos_;
  }

  // Skips the four white space bytes of JSON. Comments and a byte order mark are not skipped, so
  // they end up as errors in value(). A carriage return alone does not start a new line.
  void skip_ws() {
    while (!at_end()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        advance();
      else
        break;
    }
  }

  // Chooses the form of the value from its first byte and fills out in place. White space must
  // already be skipped, because the position stamped on the node is that of the current byte. The
  // depth is the number of containers around this value.
  Decoded<void> value(Node& out, size_t depth) {
    if (at_end()) return fail("EOF while parsing a value");
    out.line = line_;
    out.column = column();
    switch (peek()) {
      case 'n': return literal("null", out, Node::Type::Null, false);
      case 't': return literal("true", out, Node::Type::Bool, true);
      case 'f': return literal("false", out, Node::Type::Bool, false);
      case '"':
        out.type = Node::Type::String;
        return string(out.string);
      case '[': return array(out, depth);
      case '{': return object(out, depth);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(out);
        advance();
        return fail("expected value");
    }
  }

  // Matches the word byte by byte so that an error names the first wrong letter: "nulx" fails at
  // the x. What follows the word is left to the caller, so "nullx" fails there instead.
  Decoded<void> literal(std::string_view word, Node& out, Node::Type type, bool b) {
    for (char c : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (peek() != c) {
        advance();
        return fail("expected ident");
      }
      advance();
    }
    out.type = type;
    out.boolean = b;
    return {};
  }

  // Checks the JSON grammar by hand first and converts afterwards, since from_chars alone would
  // take forms that JSON forbids, such as leading zeros. Integers that fit 64 bits stay exact, and
  // the rest become doubles.
  Decoded<void> number(Node& out) {
    const size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      advance();
      // A leading zero must stand alone, so "01" is refused. The second digit is not read, which
      // makes the error name the zero.
      if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    } else {
      advance();
      return fail("invalid number");
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      advance();
      if (at_end() || !(peek() >= '0' && peek() <= '9')) return fail(at_end() ? "EOF while parsing a value" : "invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (at_end() || !(peek() >= '0' && peek() <= '9')) return fail(at_end() ? "EOF while parsing a value" : "invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    }
    std::string_view token = text_.substr(start, pos_ - start);
    if (!is_float) {
      if (negative) {
        int64_t v = 0;
        auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
        if (ec == std::errc() && p == token.data() + token.size()) {
          // "-0" parses to 0 and becomes a UInt, which keeps Int for negative values alone.
          out.type = v < 0 ? Node::Type::Int : Node::Type::UInt;
          out.int_value = v;
          out.uint_value = v < 0 ? 0 : static_cast<uint64_t>(v);
          return {};
        }
      } else {
        uint64_t v = 0;
        auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
        if (ec == std::errc() && p == token.data() + token.size()) {
          out.type = Node::Type::UInt;
          out.uint_value = v;
          return {};
        }
      }
    }
    // Reached by tokens with a fraction or an exponent, and by integers beyond 64 bits:
    // 18446744073709551616 is one above the uint64_t range and becomes a Float. A value such as
    // 1e400 is refused rather than turned into infinity.
    double d = 0;
    auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), d);
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && !std::isfinite(d)))
      return fail("number out of range");
    if (ec != std::errc()) return fail("invalid number");
    out.type = Node::Type::Float;
    out.float_value = d;
    return {};
  }

  // Reads exactly four hex digits of either case, starting just after the "u", and builds the
  // value from the high digit down: "00e9" gives 0xE9. Surrogates are passed through for string()
  // to judge.
  Decoded<uint32_t> hex4() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      char c = peek();
      uint32_t d;
      if (c >= '0' && c <= '9')
        d = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<uint32_t>(c - 'A' + 10);
      else {
        advance();
        return fail("invalid escape");
      }
      advance();
      v = v * 16 + d;
    }
    return v;
  }

  // Appends the decoded string to out, starting on the opening quote and ending past the closing
  // one. Object keys go through here too, so they follow the same escape and UTF-8 rules as
  // values.
  Decoded<void> string(std::string& out) {
    advance();  // opening quote
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      // A plain run holds no line feed, so the position moves over it without advance().
      if (const size_t run = json_plain::run_end(text_, pos_); run > pos_) {
        out.append(text_.data() + pos_, run - pos_);
        pos_ = run;
        continue;
      }
      // With plain bytes taken by the run above, what arrives here is a quote, a backslash, a
      // control byte or a byte of 0x80 and up.
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        break;
      }
      if (c < 0x20) {
        advance();
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        advance();
        if (at_end()) return fail("EOF while parsing a string");
        char e = peek();
        advance();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            auto hi = hex4();
            if (!hi) return std::unexpected(hi.error());
            uint32_t cp = *hi;
            // The low half of a pair is valid only after a high half, which the branch below
            // consumes together with it, so one met here stands alone.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
                return fail("lone leading surrogate in hex escape");
              advance();
              advance();
              auto lo = hex4();
              if (!lo) return std::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
              // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
              // 0x1F600. Both ranges are checked beforehand, so the subtractions cannot wrap.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            text::append_utf8(out, cp);
            break;
          }
          default: return fail("invalid escape");
        }
        continue;
      }
      // Copy one UTF-8 sequence, refusing invalid bytes.
      size_t next = pos_;
      if (text::next_code_point(text_, next) < 0) {
        advance();
        return fail("invalid unicode code point");
      }
      std::string_view seq = text_.substr(pos_, next - pos_);
      out.append(seq);
      // The sequence starts with a byte of 0x80 or above and holds no line feed, so the position
      // can jump over it without advance().
      pos_ = next;
    }
    return {};
  }

  // The limit counts nested containers, arrays and objects alike: with a limit of 2, "[[1]]"
  // passes and the third bracket of "[[[1]]]" is refused. It also bounds the recursion, and so the
  // stack used by hostile or broken nesting.
  Decoded<void> array(Node& out, size_t depth) {
    out.type = Node::Type::Array;
    if (depth + 1 > depth_limit_) {
      advance();
      return fail("recursion limit exceeded");
    }
    advance();
    skip_ws();
    if (at_end()) return fail("EOF while parsing a list");
    if (peek() == ']') {
      // The end is taken before advance() so that it names the closing bracket itself. Errors
      // about missing elements are reported there.
      out.end_line = line_;
      out.end_column = column();
      advance();
      return {};
    }
    for (;;) {
      out.items.emplace_back();
      // The element is parsed directly in its slot. The reference stays valid because the nested
      // call grows the child's own lists, not this one.
      if (auto r = value(out.items.back(), depth + 1); !r) return r;
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      char c = peek();
      if (c == ',') {
        advance();
        skip_ws();
        // Looks past the comma here, as otherwise value() would meet the bracket and report a less
        // helpful "expected value".
        if (!at_end() && peek() == ']') {
          advance();
          return fail("trailing comma");
        }
        continue;
      }
      if (c == ']') {
        out.end_line = line_;
        out.end_column = column();
        advance();
        return {};
      }
      advance();
      return fail("expected `,` or `]`");
    }
  }

  // Members are kept in the order of the text, duplicates included, so that read_record() can
  // decide whether a repeated key is an error.
  Decoded<void> object(Node& out, size_t depth) {
    out.type = Node::Type::Object;
    if (depth + 1 > depth_limit_) {
      advance();
      return fail("recursion limit exceeded");
    }
    advance();
    skip_ws();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() == '}') {
      out.end_line = line_;
      out.end_column = column();
      advance();
      return {};
    }
    for (;;) {
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') {
        advance();
        // The offending byte has just been passed, so the helper looks one byte back. An empty
        // object has returned earlier, so a closing brace at this point must follow a comma.
        return fail(peek_was_close() ? "trailing comma" : "key must be a string");
      }
      std::string key;
      if (auto r = string(key); !r) return r;
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') {
        advance();
        return fail("expected `:`");
      }
      advance();
      skip_ws();
      out.members.emplace_back(std::move(key), Node{});
      if (auto r = value(out.members.back().second, depth + 1); !r) return r;
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      char c = peek();
      if (c == ',') {
        advance();
        skip_ws();
        continue;
      }
      if (c == '}') {
        out.end_line = line_;
        out.end_column = column();
        advance();
        return {};
      }
      advance();
      return fail("expected `,` or `}`");
    }
  }

  bool peek_was_close() const { return pos_ > 0 && text_[pos_ - 1] == '}'; }
};

// Builds the same tree as the parser from a nlohmann value, under the same depth rule. No
// positions are set, as there is no text to point into. Members come out in the sorted key order
// of the source object, and duplicates cannot occur.
Decoded<Node> convert(const nlohmann::json& v, size_t depth, size_t limit) {
  Node n;
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: n.type = Node::Type::Null; break;
    case nlohmann::json::value_t::boolean:
      n.type = Node::Type::Bool;
      n.boolean = v.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      n.type = Node::Type::UInt;
      n.uint_value = v.get<uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      int64_t i = v.get<int64_t>();
      // The source may hold a non-negative number in its signed form, so 5 is turned into a UInt
      // here to match what the parser yields.
      n.type = i < 0 ? Node::Type::Int : Node::Type::UInt;
      n.int_value = i;
      n.uint_value = i < 0 ? 0 : static_cast<uint64_t>(i);
      break;
    }
    case nlohmann::json::value_t::number_float:
      n.type = Node::Type::Float;
      n.float_value = v.get<double>();
      break;
    case nlohmann::json::value_t::string:
      n.type = Node::Type::String;
      n.string = v.get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::binary: n.type = Node::Type::Null; break;
    case nlohmann::json::value_t::array:
      n.type = Node::Type::Array;
      if (depth + 1 > limit) return std::unexpected(Error{"recursion limit exceeded"});
      for (const auto& item : v) {
        auto c = convert(item, depth + 1, limit);
        if (!c) return c;
        n.items.push_back(std::move(*c));
      }
      break;
    case nlohmann::json::value_t::object:
      n.type = Node::Type::Object;
      if (depth + 1 > limit) return std::unexpected(Error{"recursion limit exceeded"});
      for (const auto& [key, item] : v.items()) {
        auto c = convert(item, depth + 1, limit);
        if (!c) return c;
        n.members.emplace_back(key, std::move(*c));
      }
      break;
  }
  return n;
}

std::string float_text(double d) {
  char buf[400];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, ec == std::errc() ? p : buf);
  if (s.find('.') == std::string::npos && s.find("inf") == std::string::npos && s.find("nan") == std::string::npos)
    s += ".0";
  return s;
}

}  // namespace

// Linear search that gives the first member with the key, or null if there is none. With duplicate
// keys this differs from to_value(), where the last one wins. The pointer leads into members and
// is void once that list changes.
const Node* Node::find(std::string_view key) const {
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

std::string Error::with_position() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Decoded<Node> parse(std::string_view text, size_t depth_limit) { return Parser(text, depth_limit).run(); }

Decoded<Node> from_value(const nlohmann::json& value, size_t depth_limit) { return convert(value, 0, depth_limit); }

// Rebuilds the nlohmann value recursively. Positions are lost, and a repeated key keeps its last
// value because each assignment replaces the one before.
nlohmann::json to_value(const Node& node) {
  switch (node.type) {
    case Node::Type::Null: return nullptr;
    case Node::Type::Bool: return node.boolean;
    case Node::Type::Int: return node.int_value;
    case Node::Type::UInt: return node.uint_value;
    case Node::Type::Float: return node.float_value;
    case Node::Type::String: return node.string;
    case Node::Type::Array: {
      nlohmann::json arr = nlohmann::json::array();
      for (const auto& item : node.items) arr.push_back(to_value(item));
      return arr;
    }
    case Node::Type::Object: {
      nlohmann::json obj = nlohmann::json::object();
      for (const auto& [k, v] : node.members) obj[k] = to_value(v);
      return obj;
    }
  }
  return nullptr;
}

// Describes what was found, for use inside "invalid type" and "invalid value" messages. Scalars
// show their value, while containers are named by kind alone, which keeps messages short for large
// input.
std::string unexpected(const Node& node) {
  switch (node.type) {
    case Node::Type::Null: return "null";
    case Node::Type::Bool: return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
    case Node::Type::Int: return "integer `" + std::to_string(node.int_value) + "`";
    case Node::Type::UInt: return "integer `" + std::to_string(node.uint_value) + "`";
    case Node::Type::Float: return "floating point `" + float_text(node.float_value) + "`";
    case Node::Type::String: return "string " + errors::quoted(node.string);
    case Node::Type::Array: return "sequence";
    case Node::Type::Object: return "map";
  }
  return "value";
}

Error error_at(const Node& node, std::string message) { return Error{std::move(message), node.line, node.column}; }

// Points at the closing bracket, where something absent would have stood, and falls back to the
// start of the node when no end was recorded, as for scalars.
Error error_at_end(const Node& node, std::string message) {
  if (node.end_line) return Error{std::move(message), node.end_line, node.end_column};
  return error_at(node, std::move(message));
}

Error invalid_type(const Node& node, std::string_view expected) {
  return error_at(node, "invalid type: " + unexpected(node) + ", expected " + std::string(expected));
}

Error invalid_value(const Node& node, std::string_view expected) {
  return error_at(node, "invalid value: " + unexpected(node) + ", expected " + std::string(expected));
}

Error invalid_length(const Node& node, size_t length, std::string_view expected) {
  return error_at_end(node, "invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Error missing_field(const Node& at_end_of, std::string_view key) {
  return error_at_end(at_end_of, "missing field `" + std::string(key) + "`");
}

Error duplicate_field(const Node& at, std::string_view key) {
  return error_at(at, "duplicate field `" + std::string(key) + "`");
}

// Words the choices by their number: "`a` or `b`" for two, "one of `a`, `b`, `c`" for three. The
// phrase for an empty list is a clause of its own, so callers must not put "expected" before it.
std::string expected_list(std::span<const std::string_view> expected) {
  auto tick = [](std::string_view s) { return text::concat({"`", s, "`"}); };
  if (expected.empty()) return "there are no variants";
  if (expected.size() == 1) return tick(expected[0]);
  if (expected.size() == 2) return tick(expected[0]) + " or " + tick(expected[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i) out += ", ";
    out += tick(expected[i]);
  }
  return out;
}

Error unknown_field(const Node& at, std::string_view key, std::span<const std::string_view> expected) {
  if (expected.empty()) return error_at(at, "unknown field `" + std::string(key) + "`, there are no fields");
  return error_at(at, "unknown field `" + std::string(key) + "`, expected " + expected_list(expected));
}

Error unknown_variant(const Node& at, std::string_view value, std::span<const std::string_view> expected) {
  std::string list = expected_list(expected);
  if (expected.empty()) return error_at(at, "unknown variant `" + std::string(value) + "`, " + list);
  return error_at(at, "unknown variant `" + std::string(value) + "`, expected " + list);
}

Decoded<std::string> read_string(const Node& node) {
  if (!node.is_string()) return std::unexpected(invalid_type(node, "a string"));
  return node.string;
}

Decoded<bool> read_bool(const Node& node) {
  if (node.type != Node::Type::Bool) return std::unexpected(invalid_type(node, "a boolean"));
  return node.boolean;
}

namespace {
// The comparison is made on the full 64-bit value before narrowing, so 4294967296 read as u32 is
// an invalid value and does not wrap to 0. Negative integers are invalid values too, while floats
// are an invalid type, even 1.0.
template <class T>
Decoded<T> read_unsigned(const Node& node, std::string_view name) {
  if (node.type == Node::Type::UInt) {
    if (node.uint_value > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(node, name));
    return static_cast<T>(node.uint_value);
  }
  if (node.type == Node::Type::Int) return std::unexpected(invalid_value(node, name));
  return std::unexpected(invalid_type(node, name));
}

// A UInt needs only the upper bound and an Int only the lower one, which holds because Int nodes
// are negative. For i32, 2147483648 is refused and -2147483648 is accepted.
template <class T>
Decoded<T> read_signed(const Node& node, std::string_view name) {
  if (node.type == Node::Type::UInt) {
    if (node.uint_value > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value(node, name));
    return static_cast<T>(node.uint_value);
  }
  if (node.type == Node::Type::Int) {
    if (node.int_value < std::numeric_limits<T>::min()) return std::unexpected(invalid_value(node, name));
    return static_cast<T>(node.int_value);
  }
  return std::unexpected(invalid_type(node, name));
}
}  // namespace

Decoded<uint64_t> read_u64(const Node& node) { return read_unsigned<uint64_t>(node, "u64"); }
Decoded<uint32_t> read_u32(const Node& node) { return read_unsigned<uint32_t>(node, "u32"); }
Decoded<int64_t> read_i64(const Node& node) { return read_signed<int64_t>(node, "i64"); }
Decoded<int32_t> read_i32(const Node& node) { return read_signed<int32_t>(node, "i32"); }

// Takes integers as well as floats. Those beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992.
Decoded<double> read_f64(const Node& node) {
  switch (node.type) {
    case Node::Type::Float: return node.float_value;
    case Node::Type::UInt: return static_cast<double>(node.uint_value);
    case Node::Type::Int: return static_cast<double>(node.int_value);
    default: return std::unexpected(invalid_type(node, "f64"));
  }
}

// Returns the position of the matching spelling, so the order of the list is part of the contract
// with the caller. The match is exact, including case.
Decoded<size_t> read_unit_enum(const Node& node, std::span<const std::string_view> spellings) {
  if (!node.is_string()) return std::unexpected(invalid_type(node, "a string"));
  for (size_t i = 0; i < spellings.size(); ++i)
    if (spellings[i] == node.string) return i;
  return std::unexpected(unknown_variant(node, node.string, spellings));
}

// Accepts a choice without data in two forms, "a" and {"a": null}, and returns the same index for
// both. The object must have exactly one member, so even the same key given twice is refused.
Decoded<size_t> read_choice(const Node& node, std::span<const std::string_view> spellings) {
  if (node.is_string()) return read_unit_enum(node, spellings);
  if (!node.is_object()) return std::unexpected(invalid_type(node, "string or map"));
  if (node.members.size() != 1) return std::unexpected(invalid_value(node, "map with a single key"));
  const auto& [key, value] = node.members.front();
  // One past the last valid index stands for "not found".
  size_t index = spellings.size();
  for (size_t i = 0; i < spellings.size(); ++i)
    if (spellings[i] == key) index = i;
  if (index == spellings.size()) return std::unexpected(unknown_variant(node, key, spellings));
  if (!value.is_null()) return std::unexpected(invalid_type(value, "unit"));
  return index;
}

// Feeds the node's parts to the field readers, which store results as they go. After a failure,
// the fields read earlier have therefore already been changed, and an optional field that is
// absent leaves its target as it was.
Decoded<void> read_record(const Node& node, std::string_view expecting, std::span<const Field> fields,
                          RecordOptions options) {
  if (node.is_array() && options.allow_array_form) {
    // In the array form the position picks the field, so a surplus element has no field to go to
    // and is refused whatever deny_unknown says.
    if (node.items.size() > fields.size()) {
      return std::unexpected(invalid_length(node, node.items.size(),
                                            "fewer elements in array"));
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i < node.items.size()) {
        if (auto r = fields[i].read(node.items[i]); !r) return r;
      } else if (fields[i].required) {
        return std::unexpected(invalid_length(
            node, i, std::string(expecting) + " with " + std::to_string(fields.size()) + " elements"));
      }
    }
    return {};
  }
  if (!node.is_object()) return std::unexpected(invalid_type(node, expecting));
  // Tracks presence by field index rather than by value, so a member holding null counts as given,
  // provided its reader accepts null.
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : node.members) {
    bool known = false;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      // Checked before reading, so a refused duplicate does not overwrite the first value. When
      // duplicates are allowed, the reader runs again and the later value replaces the earlier
      // one.
      if (seen[i] && options.deny_duplicates) return std::unexpected(duplicate_field(value, key));
      seen[i] = true;
      known = true;
      if (auto r = fields[i].read(value); !r) return r;
      break;
    }
    if (!known && options.deny_unknown) {
      std::vector<std::string_view> names;
      for (const Field& f : fields) names.push_back(f.key);
      return std::unexpected(unknown_field(value, key, names));
    }
  }
  // Runs after all members have been read, so a bad or unknown member is reported ahead of a
  // missing one. Among several missing fields, the first in field order is named.
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i]) return std::unexpected(missing_field(node, fields[i].key));
  return {};
}

}  // namespace json_strict
