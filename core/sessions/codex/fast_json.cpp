/*
 * Reads a rollout line with simdjson and falls back to the strict reader when that fails or the
 * nesting is too deep. One route copies the parsed elements into nodes; the other checks the depth
 * and then lets the inspections read the elements in place through ElementView. The simdjson
 * parser is kept between lines and owns what its elements point to, so everything taken from a
 * line must be copied out before the next one is parsed.
 */
#include "core/sessions/codex/fast_json.h"

#include <simdjson.h>

#include "core/sessions/codex/inspect.h"

namespace sessions::codex {

using json_strict::Node;

namespace {

// The parser's own depth limit stays above the strict one, so that the strict count decides (the
// parser counts an empty innermost container one level short).
constexpr std::size_t kParserDepth = json_strict::kDefaultDepthLimit + 8;

// False when the value nests deeper than the strict limit allows or holds what the strict reader
// reads differently (integers beyond 64 bits); the caller then asks the strict reader.
bool convert(simdjson::dom::element e, Node& out, std::size_t depth) {
  using T = simdjson::dom::element_type;
  // The unchecked getters below rely on this switch having just established the type.
  switch (e.type()) {
    case T::NULL_VALUE: out.type = Node::Type::Null; return true;
    case T::BOOL:
      out.type = Node::Type::Bool;
      out.boolean = e.get_bool().value_unsafe();
      return true;
    case T::INT64: {
      const std::int64_t v = e.get_int64().value_unsafe();
      // simdjson reports an integer as INT64 whenever it fits, so 5 arrives here and becomes a
      // UInt, as the larger ones do, while -2 becomes an Int. UINT64 is left for values above the
      // signed range, such as 18446744073709551615.
      if (v >= 0) {
        out.type = Node::Type::UInt;
        out.uint_value = static_cast<std::uint64_t>(v);
      } else {
        out.type = Node::Type::Int;
        out.int_value = v;
      }
      return true;
    }
    case T::UINT64:
      out.type = Node::Type::UInt;
      out.uint_value = e.get_uint64().value_unsafe();
      return true;
    case T::DOUBLE:
      out.type = Node::Type::Float;
      out.float_value = e.get_double().value_unsafe();
      return true;
    case T::STRING:
      out.type = Node::Type::String;
      out.string = std::string(e.get_string().value_unsafe());
      return true;
    case T::ARRAY: {
      // `depth` counts the containers around this one, starting at 0 for the root. With a limit of
      // 128 the 128th nested bracket arrives with 127 and passes; the 129th arrives with 128 and
      // is refused. Scalars add no level.
      if (depth + 1 > json_strict::kDefaultDepthLimit) return false;
      out.type = Node::Type::Array;
      simdjson::dom::array items;
      if (e.get_array().get(items) != simdjson::SUCCESS) return false;
      out.items.reserve(items.size());
      for (simdjson::dom::element item : items) {
        // The slot is added first and filled in place, which avoids moving a finished subtree; the
        // recursion touches only the child, so the reference to the last slot stays valid.
        out.items.emplace_back();
        if (!convert(item, out.items.back(), depth + 1)) return false;
      }
      return true;
    }
    case T::OBJECT: {
      if (depth + 1 > json_strict::kDefaultDepthLimit) return false;
      out.type = Node::Type::Object;
      simdjson::dom::object members;
      if (e.get_object().get(members) != simdjson::SUCCESS) return false;
      out.members.reserve(members.size());
      for (simdjson::dom::key_value_pair kv : members) {
        // Repeated keys are all kept, in written order, since the lookup of the last one and the
        // comparison with the strict reader depend on it.
        out.members.emplace_back(std::string(kv.key), Node{});
        if (!convert(kv.value, out.members.back().second, depth + 1)) return false;
      }
      return true;
    }
  }
  // An element type without a case above counts as not convertible and sends the line to the
  // strict reader.
  return false;
}

// Whether the value nests within the strict limit, counted as `convert` counts.
bool within_depth(simdjson::dom::element e, std::size_t depth) {
  using T = simdjson::dom::element_type;
  if (e.type() == T::ARRAY) {
    if (depth + 1 > json_strict::kDefaultDepthLimit) return false;
    const simdjson::dom::array items = e.get_array().value_unsafe();
    for (simdjson::dom::element item : items)
      if (!within_depth(item, depth + 1)) return false;
  } else if (e.type() == T::OBJECT) {
    if (depth + 1 > json_strict::kDefaultDepthLimit) return false;
    const simdjson::dom::object members = e.get_object().value_unsafe();
    for (simdjson::dom::key_value_pair kv : members)
      if (!within_depth(kv.value, depth + 1)) return false;
  }
  return true;
}

// The parser's elements as a view of the inspections (inspect.h), read in place.
class ElementView {
 public:
  ElementView() = default;
  // Only this constructor sets present_. A default view stands for a missing member, and the type
  // queries test the flag before they touch an element that belongs to no document.
  explicit ElementView(simdjson::dom::element e) : e_(e), present_(true) {}
  explicit operator bool() const { return present_; }
  bool is_object() const { return present_ && e_.type() == simdjson::dom::element_type::OBJECT; }
  bool is_array() const { return present_ && e_.type() == simdjson::dom::element_type::ARRAY; }
  bool is_string() const { return present_ && e_.type() == simdjson::dom::element_type::STRING; }
  // Call it only after is_string() has said yes. The view points into the parser's buffer and ends
  // with the next parse.
  std::string_view text() const { return e_.get_string().value_unsafe(); }
  // A non-negative integer, as `convert` makes it a UInt node.
  std::optional<std::uint64_t> unsigned_value() const {
    if (!present_) return std::nullopt;
    switch (e_.type()) {
      case simdjson::dom::element_type::UINT64: return e_.get_uint64().value_unsafe();
      case simdjson::dom::element_type::INT64: {
        const std::int64_t v = e_.get_int64().value_unsafe();
        if (v >= 0) return static_cast<std::uint64_t>(v);
        return std::nullopt;
      }
      default: return std::nullopt;
    }
  }
  ElementView member(std::string_view key) const {
    // Keeps overwriting the result so that the last duplicate wins, as `member` does for nodes;
    // the two views would otherwise give different facts for the same line.
    ElementView found;
    if (!is_object()) return found;
    const simdjson::dom::object members = e_.get_object().value_unsafe();
    for (simdjson::dom::key_value_pair kv : members)
      if (kv.key == key) found = ElementView(kv.value);
    return found;
  }
  template <class F>
  void for_each_item(F&& f) const {
    if (!is_array()) return;
    const simdjson::dom::array items = e_.get_array().value_unsafe();
    for (simdjson::dom::element item : items) f(ElementView(item));
  }

 private:
  simdjson::dom::element e_;
  bool present_ = false;
};

}  // namespace

struct LineParser::Impl {
  simdjson::dom::parser parser{simdjson::SIMDJSON_MAXSIZE_BYTES};
  Impl() {
    // On failure the parser keeps its default depth, which is deeper still.
    if (parser.allocate(1 << 20, kParserDepth) != simdjson::SUCCESS) return;
  }

  bool parse(std::string& line, simdjson::dom::element& root) {
    const std::size_t size = line.size();
    // Passing false below tells simdjson not to copy the text, on the condition that
    // SIMDJSON_PADDING readable bytes follow it. The reserve provides them without changing the
    // line's size or content, so the strict reader can still be given the same string afterwards.
    line.reserve(size + simdjson::SIMDJSON_PADDING);
    return parser.parse(line.data(), size, false).get(root) == simdjson::SUCCESS;
  }
};

LineParser::LineParser() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
LineParser::~LineParser() = default;

json_strict::Decoded<Node> LineParser::parse(std::string& line) {
  simdjson::dom::element root;
  if (impl_->parse(line, root)) {
    // A conversion that stops halfway leaves a partial node, which is dropped here; the strict
    // reader starts again from the text.
    Node node;
    if (convert(root, node, 0)) return node;
  }
  return json_strict::parse(line);
}

json_strict::Decoded<RecordFacts> LineParser::facts(std::string& line) {
  simdjson::dom::element root;
  // The depth is checked up front because the inspections read only some members and would not
  // notice deep nesting elsewhere in the line. The facts own their strings, so they outlive the
  // parser's buffers.
  if (impl_->parse(line, root) && within_depth(root, 0)) return inspect::record_facts(ElementView(root));
  auto node = json_strict::parse(line);
  if (!node) return std::unexpected(std::move(node.error()));
  return record_facts(*node);
}

}  // namespace sessions::codex
