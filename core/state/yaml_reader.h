// The record reader under the YAML readers of the program's own files: values read from a
// yaml_doc node with the settings' rules. Keys unknown to a record are skipped, a key repeated
// within one record fails, missing keys take their defaults, aliases count against ReadLimits.
// Failures are thrown as Failure inside a read and caught by the reader's entry point.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/state/app_state.h"
#include "core/state/yaml_doc.h"
#include "core/state/yaml_read.h"

namespace state::yaml_reader {

using yaml_doc::Kind;
using yaml_doc::Node;

// A failed read: the message (with the place in the document when it is not the top level) and
// where the offending value starts.
struct Failure {
  // Holds finished text and no At, because the At chain lives in stack frames that are gone once
  // the exception is caught.
  std::string message;
  yaml_doc::Mark mark;
};

// Where a value sits in the document, for messages: repos[2].worktree_appearance.main
struct At {
  // Links to the caller's At on the stack, so the chain is valid only while the enclosing reads
  // run. Null means directly under the top level.
  const At* parent = nullptr;
  // A view into a key table or a key node's text; both must outlive the read of the value.
  std::string_view key;
  std::size_t index = 0;
  bool is_index = false;
};

// Recurses to the parent first, so the outermost part is written first. Index 2 under `repos`
// gives `repos[2]`; a dot comes only before a key that has a parent.
inline void append_path(const At* at, std::string& out) {
  if (!at) return;
  append_path(at->parent, out);
  if (at->is_index) {
    out += '[';
    out += std::to_string(at->index);
    out += ']';
  } else {
    if (at->parent) out += '.';
    out += at->key;
  }
}

inline std::string describe(const Node& n) {
  switch (n.kind) {
    case Kind::Mapping: return "map";
    case Kind::Sequence: return "sequence";
    case Kind::Empty: return "unit value";
    case Kind::Scalar: break;
  }
  // Only plain untagged scalars are classified. Others are reported as strings, so a quoted 12 is
  // not called an integer.
  if (n.is_plain_untagged()) {
    switch (yaml_doc::classify_plain(n.value)) {
      case yaml_doc::PlainForm::Null: return "unit value";
      case yaml_doc::PlainForm::Bool: {
        bool v = false;
        // The classification says only that the word is a boolean; this second call finds out
        // which one.
        yaml_doc::is_bool_word(n.value, &v);
        return v ? "boolean `true`" : "boolean `false`";
      }
      case yaml_doc::PlainForm::Int: return "integer `" + n.value + "`";
      case yaml_doc::PlainForm::Float: return "floating point `" + n.value + "`";
      default: break;
    }
  }
  return "string " + errors::quoted(n.value);
}

enum class UnsignedParse { Ok, NotNumber, TooLarge };

// Accepts one leading plus and the lower-case prefixes 0x, 0o and 0b, so "+0x1F" gives 31. A
// decimal with a leading zero, a minus sign, a bare prefix or empty text is NotNumber. `out` is
// written only on Ok.
inline UnsignedParse parse_unsigned(std::string_view s, std::uint64_t max, std::uint64_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    radix = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    return UnsignedParse::NotNumber;
  }
  if (s.empty()) return UnsignedParse::NotNumber;
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return UnsignedParse::NotNumber;
    // Letters pass the test above for every radix, so this rejects `a` in a decimal and 8 in an
    // octal number.
    if (d >= radix) return UnsignedParse::NotNumber;
    // Tests v * radix + d against max without computing it. For max 4294967295 and the text
    // 4294967296, the last step has v = 429496729 and d = 6; (max - 6) / 10 is 429496728, so it
    // overflows. The loop goes on, because a later bad character must still give NotNumber.
    if (v > (max - d) / radix) overflow = true;
    else v = v * radix + d;
  }
  if (overflow) return UnsignedParse::TooLarge;
  out = v;
  return UnsignedParse::Ok;
}

class Reader {
 public:
  explicit Reader(const ReadLimits& limits) : limits_(limits) {}

  // Builds the place into the message before throwing, while the At chain still exists. The
  // position is that of `n`, so callers pass the node to blame, such as a repeated key.
  [[noreturn]] void fail(const Node& n, const At* at, std::string_view msg) {
    std::string out;
    if (at) {
      append_path(at, out);
      out += ": ";
    }
    out += msg;
    throw Failure{std::move(out), n.mark};
  }
  [[noreturn]] void invalid_type(const Node& n, const At* at, std::string_view expected) {
    fail(n, at, "invalid type: " + describe(n) + ", expected " + std::string(expected));
  }

  // Counts every value read, so that aliases cannot make a small text expand without bound.
  void visit(const Node& n, const At* at) {
    // The limit itself is allowed: with max_values 3, the fourth visit fails. An aliased node
    // counts at each use.
    if (++visits_ > limits_.max_values) fail(n, at, "repetition limit exceeded");
  }
  // Charges the bytes before the caller makes its copy, and returns the same reference it was
  // given.
  const std::string& copied(const Node& n, const At* at, const std::string& text) {
    bytes_ += text.size();
    if (bytes_ > limits_.max_bytes) fail(n, at, "repetition limit exceeded");
    return text;
  }

  // Holds one nesting level for its scope. The destructor gives it back on a thrown Failure too,
  // which keeps the depth right when alias_template catches one.
  class Nested {
   public:
    Nested(Reader& r, const Node& n, const At* at) : r_(r) {
      if (++r_.depth_ > yaml_doc::kMaxDepth) r_.fail(n, at, "recursion limit exceeded");
    }
    ~Nested() { --r_.depth_; }

   private:
    Reader& r_;
  };

  // Takes any scalar as its literal text, so an unquoted 12 or true is read as "12" or "true".
  std::string text(const Node& n, const At* at) {
    visit(n, at);
    if (n.kind != Kind::Scalar) invalid_type(n, at, "a string");
    return copied(n, at, n.value);
  }

  std::filesystem::path path(const Node& n, const At* at) { return std::filesystem::path(text(n, at)); }

  OptText opt_text(const Node& n, const At* at) {
    visit(n, at);
    if (n.kind != Kind::Scalar) invalid_type(n, at, "a string");
    // A null tag gives no value whatever the text; without a tag, only a plain null word does, so
    // a quoted "null" stays text.
    if (n.tag == yaml_doc::kTagNull || (n.is_plain_untagged() && yaml_doc::is_null_word(n.value))) return std::nullopt;
    return copied(n, at, n.value);
  }

  bool boolean(const Node& n, const At* at) {
    visit(n, at);
    bool v = false;
    if (n.kind == Kind::Scalar && (n.is_plain_untagged() || n.tag == yaml_doc::kTagBool) &&
        yaml_doc::is_bool_word(n.value, &v))
      return v;
    invalid_type(n, at, "a boolean");
  }

  std::uint64_t unsigned_int(const Node& n, const At* at, bool wide) {
    visit(n, at);
    const std::string_view width = wide ? "u64" : "u32";
    if (n.kind == Kind::Scalar && (n.is_plain_untagged() || n.tag == yaml_doc::kTagInt)) {
      std::uint64_t v = 0;
      const std::uint64_t max = wide ? std::numeric_limits<std::uint64_t>::max() : std::numeric_limits<std::uint32_t>::max();
      // A number out of range gets its own message. Text that is no number leaves the switch and
      // is reported as an invalid type, like a list or mapping.
      switch (parse_unsigned(n.value, max, v)) {
        case UnsignedParse::Ok: return v;
        case UnsignedParse::TooLarge:
          fail(n, at, "invalid value: integer `" + n.value + "`, expected " + std::string(width));
        case UnsignedParse::NotNumber: break;
      }
    }
    invalid_type(n, at, width);
  }
  // The cast loses nothing, since the narrow read has already refused values above the 32-bit
  // maximum.
  std::uint32_t u32(const Node& n, const At* at) { return static_cast<std::uint32_t>(unsigned_int(n, at, false)); }

  template <class F>
  void list(const Node& n, const At* at, F&& element) {
    visit(n, at);
    // An empty value counts as a list without elements, so `element` is not called.
    if (n.is_empty_value()) return;
    if (n.kind != Kind::Sequence) invalid_type(n, at, "a sequence");
    Nested guard(*this, n, at);
    for (std::size_t i = 0; i < n.items.size(); ++i) {
      // Lives for one element only; `element` must not keep the pointer.
      const At here{at, {}, i, true};
      element(*n.items[i], &here);
    }
  }

  Texts texts(const Node& n, const At* at) {
    Texts out;
    list(n, at, [&](const Node& e, const At* a) { out.push_back(text(e, a)); });
    return out;
  }

  template <class V, class F>
  OrderedMap<V> map(const Node& n, const At* at, F&& value) {
    OrderedMap<V> out;
    visit(n, at);
    if (n.is_empty_value()) return out;
    if (n.kind != Kind::Mapping) invalid_type(n, at, "a map");
    Nested guard(*this, n, at);
    // items holds keys and values in turn, so the value of the key at i is at i + 1.
    for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) {
      const Node& k = *n.items[i];
      if (k.kind != Kind::Scalar) invalid_type(k, at, "a string");
      const At here{at, k.value};
      // There is no duplicate check as in record; a repeated key goes to insert_or_assign again.
      // Key text is charged as bytes, but the key is not counted as a value.
      out.insert_or_assign(copied(k, at, k.value), value(*n.items[i + 1], &here));
    }
    return out;
  }

  // Reads a record: `keys` in field order, `required` the indexes of required keys in the order
  // their absence is reported; `field(index, value, at)` reads one known key.
  template <std::size_t N, class F>
  void record(const Node& n, const At* at, std::string_view name, const std::array<std::string_view, N>& keys,
              std::initializer_list<std::size_t> required, F&& field) {
    visit(n, at);
    std::bitset<N> seen;
    // An empty value is read like a mapping without keys: defaults stay, and the required keys are
    // still checked below.
    if (!n.is_empty_value()) {
      if (n.kind != Kind::Mapping) invalid_type(n, at, "struct " + std::string(name));
      Nested guard(*this, n, at);
      for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) {
        const Node& k = *n.items[i];
        if (k.kind != Kind::Scalar) invalid_type(k, at, "field identifier");
        std::size_t idx = N;
        for (std::size_t j = 0; j < N; ++j)
          if (keys[j] == k.value) {
            idx = j;
            break;
          }
        // The value of an unknown key is not visited, so it may have any shape and costs nothing
        // against the limits. Repeats of such a key pass as well.
        if (idx == N) continue;
        if (seen[idx]) fail(k, at, "duplicate field `" + k.value + "`");
        seen[idx] = true;
        const At here{at, keys[idx]};
        field(idx, *n.items[i + 1], &here);
      }
    }
    // Checked after all keys, so a bad value is reported before a missing field. The position is
    // the record's own, as there is no key to point at.
    for (std::size_t r : required)
      if (!seen[r]) fail(n, at, "missing field `" + std::string(keys[r]) + "`");
  }

  template <class E>
  E choice(const Node& n, const At* at, std::string_view type_name, std::optional<E> (*from_name)(std::string_view),
           std::string_view expected) {
    visit(n, at);
    if (n.kind != Kind::Scalar) invalid_type(n, at, "enum " + std::string(type_name));
    // The scalar's text alone decides, so a quoted name works like a plain one.
    if (auto v = from_name(n.value)) return *v;
    fail(n, at, "unknown variant `" + n.value + "`, expected " + std::string(expected));
  }

  RepoCommand repo_command(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 4> keys{"id", "name", "command", "category"};
    RepoCommand out;
    // `category` is the only optional key; without it the default of RepoCommand stays.
    record(n, at, "RepoCommand", keys, {0, 1, 2}, [&](std::size_t i, const Node& v, const At* a) {
      switch (i) {
        case 0: out.id = text(v, a); break;
        case 1: out.name = text(v, a); break;
        case 2: out.command = text(v, a); break;
        default:
          out.category =
              choice<CommandCategory>(v, a, "CommandCategory", command_category_from_name, "`general` or `debug`");
      }
    });
    return out;
  }

 private:
  // A copy, so the caller's limits need not outlive the constructor call.
  ReadLimits limits_;
  // This count and bytes_ only grow during a read, even past a caught failure, while depth_ goes
  // up and down with Nested.
  std::size_t visits_ = 0;
  std::size_t bytes_ = 0;
  std::size_t depth_ = 0;
};

}  // namespace state::yaml_reader
