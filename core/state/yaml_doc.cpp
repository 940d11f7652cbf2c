/*
 * Turns YAML text into a tree of nodes and decides what a plain scalar's text would mean to a YAML
 * reader. One loop pulls libyaml events: a scalar becomes a leaf, a collection start becomes a
 * node that stays on a stack until its end event, and an alias adds a pointer to a node already
 * built. Failures carry a message with positions and one without. Scalars keep their raw text
 * here, since the loop never calls the classifying functions.
 */
#include "core/state/yaml_doc.h"

#include <yaml.h>

#include <map>
#include <memory>

namespace state::yaml_doc {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An empty run fails, so a prefix or sign with nothing after it never counts as digits.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

// Walks sign, integer digits, fraction and exponent, then requires the whole text to be used up.
// "1.", ".5" and "1e3" pass; "." has no digit and "1e" no exponent digit, so both fail.
bool is_float(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s == ".inf" || s == ".Inf" || s == ".INF") return true;
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  bool exp = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
    exp = true;
  }
  // Without a dot or exponent the text is an integer form: "12" reaches the end but is still
  // refused.
  return i == s.size() && (dot || exp);
}

// libyaml counts lines and columns from 0, while Mark is 1-based.
Mark mark_of(const yaml_mark_t& m) { return Mark{m.line + 1, m.column + 1}; }

std::string where(const yaml_mark_t& m) {
  return "line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

std::string parser_message(const yaml_parser_t& p) {
  std::string msg = p.problem ? p.problem : "unknown YAML error";
  // A reader error comes from decoding the bytes, before there are tokens, so it has a byte offset
  // in place of a mark.
  if (p.error == YAML_READER_ERROR) {
    msg += " at byte " + std::to_string(p.problem_offset);
    return msg;
  }
  msg += " at " + where(p.problem_mark);
  if (p.context) msg += ", " + std::string(p.context) + " at " + where(p.context_mark);
  return msg;
}

std::string parser_problem(const yaml_parser_t& p) {
  std::string msg = p.problem ? p.problem : "unknown YAML error";
  if (p.error != YAML_READER_ERROR && p.context) msg += ", " + std::string(p.context);
  return msg;
}

Style style_of(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Style::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Style::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return Style::Folded;
    default: return Style::Plain;
  }
}

struct ParserHandle {
  yaml_parser_t parser;
  ParserHandle() { yaml_parser_initialize(&parser); }
  ~ParserHandle() { yaml_parser_delete(&parser); }
};

// Owns the contents of one libyaml event. The flag keeps reset() from deleting an event that was
// never filled or was already released.
struct EventHandle {
  yaml_event_t event;
  bool live = false;
  ~EventHandle() { reset(); }
  void reset() {
    if (live) yaml_event_delete(&event);
    live = false;
  }
};

std::string anchor_text(const yaml_char_t* a) { return a ? reinterpret_cast<const char*>(a) : std::string(); }

}  // namespace

bool is_null_word(std::string_view t) { return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL"; }

// Leaves *value untouched when the text is no boolean; a null pointer just asks the question.
bool is_bool_word(std::string_view t, bool* value) {
  bool v;
  if (t == "true" || t == "True" || t == "TRUE") v = true;
  else if (t == "false" || t == "False" || t == "FALSE") v = false;
  else return false;
  if (value) *value = v;
  return true;
}

PlainForm classify_plain(std::string_view text) {
  if (is_null_word(text)) return PlainForm::Null;
  if (is_bool_word(text)) return PlainForm::Bool;
  std::string_view s = text;
  // Indexing s[0] needs the null check above, which has already taken the empty text. A lone "-"
  // leaves s empty here and ends as Text.
  if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
  // At least one digit must follow the prefix: "0x1F" and "-0b10" are Int, while "0x" and "0o8"
  // fall through to Text.
  if (s.size() > 2 && s[0] == '0') {
    std::string_view digits = s.substr(2);
    if (s[1] == 'x' && all_of(digits, is_hex)) return PlainForm::Int;
    if (s[1] == 'o' && all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) return PlainForm::Int;
    if (s[1] == 'b' && all_of(digits, [](char c) { return c == '0' || c == '1'; })) return PlainForm::Int;
  }
  // A leading zero sets a run of digits apart: "007" is DigitRun, "0" and "-0" are Int.
  if (all_of(s, is_digit)) return (s.size() > 1 && s[0] == '0') ? PlainForm::DigitRun : PlainForm::Int;
  // The not-a-number words are compared with the unstripped text, so "+.inf" is Float but "+.nan"
  // is Text.
  if (is_float(text) || text == ".nan" || text == ".NaN" || text == ".NAN") return PlainForm::Float;
  return PlainForm::Text;
}

std::expected<Document, std::string> parse(std::string_view text) {
  auto doc = parse_located(text);
  if (!doc) return std::unexpected(std::move(doc.error().message));
  return std::move(*doc);
}

std::expected<Document, ParseError> parse_located(std::string_view text) {
  Document doc;
  doc.text_size_ = text.size();
  auto p = std::make_unique<ParserHandle>();
  // libyaml reads from this buffer without copying it, so the text must stay alive until the loop
  // ends.
  yaml_parser_set_input_string(&p->parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // A preset encoding stops libyaml from detecting UTF-16 by a byte order mark.
  yaml_parser_set_encoding(&p->parser, YAML_UTF8_ENCODING);

  std::vector<Node*> stack;
  std::vector<std::string> pending_anchor;  // anchor of each open collection, registered when it closes
  std::map<std::string, const Node*, std::less<>> anchors;
  int documents = 0;
  EventHandle ev;

  // Must run before a new collection is pushed, or the collection would become its own item.
  auto attach = [&](Node* n) {
    if (stack.empty()) doc.root_ = n;
    else stack.back()->items.push_back(n);
  };

  for (;;) {
    ev.reset();
    if (!yaml_parser_parse(&p->parser, &ev.event)) {
      const yaml_parser_t& parser = p->parser;
      if (parser.error == YAML_READER_ERROR)
        return std::unexpected(
            ParseError{parser_message(parser), parser_problem(parser), std::nullopt, parser.problem_offset});
      return std::unexpected(
          ParseError{parser_message(parser), parser_problem(parser), mark_of(parser.problem_mark), std::nullopt});
    }
    ev.live = true;
    const yaml_event_t& e = ev.event;
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        // No root means that no content event came, as for a text of comments only. A default node
        // has Kind::Empty.
        if (!doc.root_) {
          doc.nodes_.emplace_back();
          doc.root_ = &doc.nodes_.back();
        }
        return doc;
      case YAML_DOCUMENT_START_EVENT:
        if (++documents > 1)
          return std::unexpected(ParseError{"deserializing from YAML containing more than one document is not supported",
                                            "deserializing from YAML containing more than one document is not supported",
                                            {}, {}});
        anchors.clear();
        break;
      case YAML_SCALAR_EVENT: {
        Node& n = doc.nodes_.emplace_back();
        n.kind = Kind::Scalar;
        n.style = style_of(e.data.scalar.style);
        if (e.data.scalar.tag) n.tag = reinterpret_cast<const char*>(e.data.scalar.tag);
        // The length is passed because a double-quoted scalar may contain a zero byte.
        n.value.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        n.mark = mark_of(e.start_mark);
        attach(&n);
        if (e.data.scalar.anchor) anchors[anchor_text(e.data.scalar.anchor)] = &n;
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // The stack holds the collections already open, so the 128th level is accepted and the
        // 129th refused. Scalars don't count.
        if (stack.size() >= kMaxDepth)
        {
          const std::string problem = "recursion limit exceeded: more than " + std::to_string(kMaxDepth) + " nested levels";
          return std::unexpected(
              ParseError{problem + " at " + where(e.start_mark), problem, mark_of(e.start_mark), std::nullopt});
        }
        Node& n = doc.nodes_.emplace_back();
        const bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        n.kind = seq ? Kind::Sequence : Kind::Mapping;
        const yaml_char_t* tag = seq ? e.data.sequence_start.tag : e.data.mapping_start.tag;
        if (tag) n.tag = reinterpret_cast<const char*>(tag);
        n.mark = mark_of(e.start_mark);
        attach(&n);
        stack.push_back(&n);
        pending_anchor.push_back(anchor_text(seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor));
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        // Registering at the end means an alias inside its own collection can't find it, which
        // keeps cycles out of the tree. A reused anchor name points to the latest node from here
        // on.
        if (!pending_anchor.back().empty()) anchors[pending_anchor.back()] = stack.back();
        stack.pop_back();
        pending_anchor.pop_back();
        break;
      case YAML_ALIAS_EVENT: {
        auto it = anchors.find(anchor_text(e.data.alias.anchor));
        if (it == anchors.end())
        {
          const std::string problem = "unknown anchor " + anchor_text(e.data.alias.anchor);
          return std::unexpected(
              ParseError{problem + " at " + where(e.start_mark), problem, mark_of(e.start_mark), std::nullopt});
        }
        // The node is shared, not copied: it can sit in several item lists, keeps the mark of its
        // anchored place and adds nothing to node_count().
        if (stack.empty()) doc.root_ = it->second;
        else stack.back()->items.push_back(it->second);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace state::yaml_doc
