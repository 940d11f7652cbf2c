// The settings writer's block layout read straight into a yaml_doc tree. Every construct it
// accepts is read as libyaml reads it (values, styles and marks alike); anything else answers
// nullopt at once, so that parse() reads the text instead.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/yaml_doc.h"
#include "core/state/yaml_write.h"
#include "core/text/utf8.h"

namespace state::yaml_doc {
namespace {

// Longer implicit keys are refused by libyaml (1024 characters); they are left to it.
constexpr std::size_t kMaxKey = 1000;

// Bytes that libyaml refuses, folds or treats as line breaks, and the tab, whose place in
// indentation has rules of their own: a text holding any of them is left to libyaml. `ascii` tells
// whether the text is ASCII throughout.
bool has_awkward_bytes(std::string_view t, bool& ascii) {
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  const std::size_t n = t.size();
  // Most texts are printable ASCII and line feeds throughout: a branch-free pass tells so.
  unsigned char odd = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    odd |= static_cast<unsigned char>((c < 0x20 && c != '\n') | (c >= 0x7F));
  }
  ascii = !odd;
  if (!odd) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (c >= 0x20 && c < 0x7F) continue;
    if (c == '\n') continue;
    if (c < 0x80) return true;  // C0 controls, DEL
    // The text is valid UTF-8 (checked by the caller): look at the lead bytes only.
    if (c == 0xC2 && i + 1 < n && p[i + 1] <= 0x9F) return true;  // U+0080..U+009F
    if (c == 0xE2 && i + 2 < n && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) return true;
    if (c == 0xEF && i + 2 < n &&
        ((p[i + 1] == 0xBB && p[i + 2] == 0xBF) || (p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF))))
      return true;
  }
  return false;
}

bool is_simple_word_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
         c == '-' || c == '~' || c == '_';
}

// A plain scalar that reads back as its own text: the writer's plain texts, and the nulls,
// booleans and numbers it writes as words.
bool plain_ok(std::string_view t) {
  if (t.empty()) return false;
  if (yaml_write::plain_safe(t)) return true;
  for (char c : t)
    if (!is_simple_word_char(c)) return false;
  return classify_plain(t) != PlainForm::Text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Bail {};  // the text leaves the layout: libyaml reads it

class LayoutReader {
 public:
  LayoutReader(std::string_view text, NodeStore& nodes) : t_(text), nodes_(nodes) {}

  const Node* document() {
    if (t_.empty() || t_.back() != '\n' || has_awkward_bytes(t_, ascii_)) throw Bail{};
    if (indent_here() != 0) throw Bail{};
    const Node* root = mapping(0, 0);
    if (pos_ != t_.size()) throw Bail{};
    return root;
  }

 private:
  std::string_view t_;
  NodeStore& nodes_;
  std::vector<const Node*> scratch_;  // the items of the open collections
  bool ascii_ = false;
  std::size_t pos_ = 0;
  std::size_t line_start_ = 0;
  std::uint64_t line_ = 1;

  char at(std::size_t i) const { return i < t_.size() ? t_[i] : '\0'; }
  // libyaml counts columns in characters.
  Mark mark() const {
    if (ascii_) return Mark{line_, pos_ - line_start_ + 1};
    std::uint64_t column = 1;
    for (std::size_t i = line_start_; i < pos_; ++i) column += (static_cast<unsigned char>(t_[i]) & 0xC0) != 0x80;
    return Mark{line_, column};
  }
  std::size_t column() const { return pos_ - line_start_; }

  void next_line() {
    const std::size_t nl = t_.find('\n', pos_);
    pos_ = nl + 1;  // the text ends with a line feed
    line_start_ = pos_;
    ++line_;
  }

  // At a line start: the spaces before its content, the position moved past them. A blank line is
  // left to libyaml; npos at the end of the text.
  std::size_t indent_here() {
    if (pos_ == t_.size()) return std::string_view::npos;
    std::size_t i = pos_;
    while (t_[i] == ' ') ++i;
    if (t_[i] == '\n' || t_[i] == '#') throw Bail{};
    pos_ = i;
    return i - line_start_;
  }

  Node& add(Kind kind, Mark m) {
    Node& n = nodes_.emplace_back();
    n.kind = kind;
    n.mark = m;
    return n;
  }

  // The plain scalar that ends the current line.
  std::string_view rest_of_line() const { return t_.substr(pos_, t_.find('\n', pos_) - pos_); }

  // A quoted scalar on one line, the position after its closing quote.
  Node& quoted() {
    const Mark m = mark();
    const char q = t_[pos_++];
    Node& n = add(Kind::Scalar, m);
    n.style = q == '\'' ? Style::SingleQuoted : Style::DoubleQuoted;
    std::string& v = n.value;
    for (;;) {
      const char c = at(pos_);
      if (c == '\n' || c == '\0') throw Bail{};
      if (q == '\'') {
        if (c == '\'') {
          if (at(pos_ + 1) != '\'') break;
          v += '\'';
          pos_ += 2;
          continue;
        }
        const std::size_t end = t_.find_first_of("'\n", pos_);
        v.append(t_.substr(pos_, end - pos_));
        pos_ = end;
        continue;
      }
      if (c == '"') break;
      if (c != '\\') {
        const std::size_t end = t_.find_first_of("\"\\\n", pos_);
        v.append(t_.substr(pos_, end - pos_));
        pos_ = end;
        continue;
      }
      const char e = at(pos_ + 1);
      pos_ += 2;
      switch (e) {
        case '"': v += '"'; break;
        case '\\': v += '\\'; break;
        case 'n': v += '\n'; break;
        case 't': v += '\t'; break;
        case 'r': v += '\r'; break;
        case '0': v += '\0'; break;
        case 'L': ::text::append_utf8(v, 0x2028); break;
        case 'P': ::text::append_utf8(v, 0x2029); break;
        case 'x':
        case 'u': {
          const std::size_t digits = e == 'x' ? 2 : 4;
          std::uint32_t cp = 0;
          for (std::size_t k = 0; k < digits; ++k) {
            const int d = hex_value(at(pos_ + k));
            if (d < 0) throw Bail{};
            cp = cp * 16 + static_cast<std::uint32_t>(d);
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) throw Bail{};
          pos_ += digits;
          ::text::append_utf8(v, cp);
          break;
        }
        default: throw Bail{};
      }
    }
    ++pos_;
    return n;
  }

  // A key at the position followed by ':' and a blank, or nullptr when the line holds none; the
  // position is after the ':' when there is one.
  const Node* key() {
    const std::size_t start = pos_;
    const char c = t_[pos_];
    if (c == '\'' || c == '"') {
      const std::size_t node_mark = nodes_.size();
      Node& k = quoted();
      if (at(pos_) == ':' && (at(pos_ + 1) == ' ' || at(pos_ + 1) == '\n') && pos_ - start <= kMaxKey) {
        ++pos_;
        return &k;
      }
      nodes_.shrink_to(node_mark);
      pos_ = start;
      return nullptr;
    }
    std::size_t i = pos_;
    for (;; ++i) {
      const char k = t_[i];  // the text ends with a line feed
      if (k == '\n') return nullptr;
      if (k == ':' && (t_[i + 1] == ' ' || t_[i + 1] == '\n')) break;
    }
    const std::size_t colon = i - pos_;
    const std::string_view text = t_.substr(pos_, colon);
    if (text.size() > kMaxKey || !plain_ok(text)) throw Bail{};
    Node& k = add(Kind::Scalar, mark());
    k.value.assign(text);
    pos_ += colon + 1;
    return &k;
  }

  // The value that starts at the position and ends its line (a literal block: its lines too);
  // `base` is the indentation of the collection holding it. Leaves the position at a line start.
  const Node* inline_value(std::size_t base) {
    const char c = t_[pos_];
    if (c == '\'' || c == '"') {
      Node& n = quoted();
      if (at(pos_) != '\n') throw Bail{};
      next_line();
      return &n;
    }
    if (c == '|') return literal(base);
    if (c == '[' || c == '{') {
      if (at(pos_ + 1) != (c == '[' ? ']' : '}') || at(pos_ + 2) != '\n') throw Bail{};
      Node& n = add(c == '[' ? Kind::Sequence : Kind::Mapping, mark());
      next_line();
      return &n;
    }
    const std::string_view text = rest_of_line();
    if (!plain_ok(text)) throw Bail{};
    Node& n = add(Kind::Scalar, mark());
    n.value.assign(text);
    pos_ += text.size();
    next_line();
    return &n;
  }

  // A literal block scalar: "|", an optional indentation digit and chomping sign, then its lines,
  // read with libyaml's rules for breaks, indentation and chomping.
  const Node* literal(std::size_t base) {
    const Mark m = mark();
    ++pos_;
    std::size_t indent = 0;
    if (at(pos_) >= '1' && at(pos_) <= '9') indent = base + static_cast<std::size_t>(t_[pos_++] - '0');
    int chomp = 0;  // -1 strip, 0 clip, 1 keep
    if (at(pos_) == '-') chomp = -1, ++pos_;
    else if (at(pos_) == '+') chomp = 1, ++pos_;
    if (at(pos_) != '\n') throw Bail{};
    next_line();
    if (indent == 0) {
      std::size_t i = pos_;
      while (at(i) == ' ') ++i;
      if (at(i) == '\n' || at(i) == '\0' || i - pos_ <= base) throw Bail{};
      indent = i - pos_;
    }
    Node& n = add(Kind::Scalar, m);
    n.style = Style::Literal;
    std::string& v = n.value;
    bool leading_break = false;
    std::size_t breaks = 0;
    // Eats up to `indent` spaces of each line and the lines that end there; stops at the first
    // line with content or the end of the text, the position after that line's indentation.
    auto scan_breaks = [&] {
      for (;;) {
        std::size_t i = pos_;
        while (i - line_start_ < indent && at(i) == ' ') ++i;
        pos_ = i;
        if (at(i) != '\n') return;
        ++breaks;
        next_line();
      }
    };
    scan_breaks();
    while (column() == indent && pos_ < t_.size()) {
      if (leading_break) v += '\n';
      v.append(breaks, '\n');
      breaks = 0;
      const std::size_t nl = t_.find('\n', pos_);
      v.append(t_.substr(pos_, nl - pos_));
      leading_break = true;
      next_line();
      scan_breaks();
    }
    if (chomp != -1 && leading_break) v += '\n';
    if (chomp == 1) v.append(breaks, '\n');
    pos_ = line_start_;
    return &n;
  }

  // Gives the collection the items gathered since `first`, in one allocation.
  const Node* close(Node& collection, std::size_t first) {
    collection.items.assign(scratch_.begin() + static_cast<std::ptrdiff_t>(first), scratch_.end());
    scratch_.resize(first);
    return &collection;
  }

  // A block mapping whose first key is at the position, in column `col`.
  const Node* mapping(std::size_t col, std::size_t depth) {
    if (++depth > kMaxDepth) throw Bail{};
    Node& map = add(Kind::Mapping, mark());
    const std::size_t first = scratch_.size();
    for (;;) {
      const Node* k = key();
      if (!k) throw Bail{};
      scratch_.push_back(k);
      if (t_[pos_] == ' ') {
        ++pos_;
        if (t_[pos_] == ' ' || t_[pos_] == '#' || t_[pos_] == '\n') throw Bail{};
        scratch_.push_back(inline_value(col));
      } else {
        next_line();
        const std::size_t d = indent_here();
        if (d == std::string_view::npos || d < col) throw Bail{};
        const bool dash = t_[pos_] == '-' && at(pos_ + 1) == ' ';
        if (d > col) scratch_.push_back(dash ? sequence(d, depth) : mapping(d, depth));
        else if (dash) scratch_.push_back(sequence(d, depth));
        else throw Bail{};
      }
      const std::size_t d = indent_here_or_end();
      if (d == std::string_view::npos || d < col) return close(map, first);
      if (d > col || (t_[pos_] == '-' && at(pos_ + 1) == ' ')) throw Bail{};
    }
  }

  // A block sequence whose first dash is at the position, in column `col`.
  const Node* sequence(std::size_t col, std::size_t depth) {
    if (++depth > kMaxDepth) throw Bail{};
    Node& seq = add(Kind::Sequence, mark());
    const std::size_t first = scratch_.size();
    for (;;) {
      pos_ += 2;  // "- "
      const char c = t_[pos_];
      if (c == ' ' || c == '\n' || c == '#' || (c == '-' && at(pos_ + 1) == ' ')) throw Bail{};
      const std::size_t start = pos_;
      const std::size_t node_mark = nodes_.size();
      const bool is_key = c != '|' && c != '[' && c != '{' && key() != nullptr;
      if (is_key) {
        nodes_.shrink_to(node_mark);
        pos_ = start;
        scratch_.push_back(mapping(col + 2, depth));
      } else {
        scratch_.push_back(inline_value(col));
      }
      const std::size_t d = indent_here_or_end();
      if (d == std::string_view::npos || d < col) return close(seq, first);
      if (d > col) throw Bail{};
      if (t_[pos_] != '-' || at(pos_ + 1) != ' ') return close(seq, first);
    }
  }

  // At a line start (or the end): the line's indentation, npos at the end, the position moved to
  // its content. The caller that does not take the line leaves it for its own caller, which looks
  // at it again from the content on.
  std::size_t indent_here_or_end() {
    if (pos_ != line_start_) return pos_ == t_.size() ? std::string_view::npos : column();
    return indent_here();
  }
};

}  // namespace

std::optional<Document> parse_writer_layout(std::string_view text) {
  Document doc;
  doc.text_size_ = text.size();
  try {
    LayoutReader reader(text, doc.nodes_);
    doc.root_ = reader.document();
  } catch (const Bail&) {
    return std::nullopt;
  }
  return doc;
}

}  // namespace state::yaml_doc
