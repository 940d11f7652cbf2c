#include "core/sessions/codex/fast_json.h"

#include <simdjson.h>

namespace sessions::codex {

using json_strict::Node;

namespace {

// The parser's own depth limit stays above the strict one, so that the strict count decides.
constexpr std::size_t kParserDepth = json_strict::kDefaultDepthLimit + 8;

// False when the value nests deeper than the strict limit allows or holds what the strict reader
// reads differently (integers beyond 64 bits); the caller then asks the strict reader.
bool convert(simdjson::dom::element e, Node& out, std::size_t depth) {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::NULL_VALUE: out.type = Node::Type::Null; return true;
    case T::BOOL:
      out.type = Node::Type::Bool;
      out.boolean = e.get_bool().value_unsafe();
      return true;
    case T::INT64: {
      const std::int64_t v = e.get_int64().value_unsafe();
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
      if (depth + 1 > json_strict::kDefaultDepthLimit) return false;
      out.type = Node::Type::Array;
      simdjson::dom::array items;
      if (e.get_array().get(items) != simdjson::SUCCESS) return false;
      out.items.reserve(items.size());
      for (simdjson::dom::element item : items) {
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
        out.members.emplace_back(std::string(kv.key), Node{});
        if (!convert(kv.value, out.members.back().second, depth + 1)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

struct LineParser::Impl {
  simdjson::dom::parser parser{simdjson::SIMDJSON_MAXSIZE_BYTES};
  Impl() {
    // On failure the parser keeps its default depth, which is deeper still.
    if (parser.allocate(1 << 20, kParserDepth) != simdjson::SUCCESS) return;
  }
};

LineParser::LineParser() : impl_(std::make_unique<Impl>()) {}
LineParser::~LineParser() = default;

json_strict::Decoded<Node> LineParser::parse(std::string& line) {
  const std::size_t size = line.size();
  line.reserve(size + simdjson::SIMDJSON_PADDING);
  simdjson::dom::element root;
  if (impl_->parser.parse(line.data(), size, false).get(root) == simdjson::SUCCESS) {
    Node node;
    if (convert(root, node, 0)) return node;
  }
  return json_strict::parse(line);
}

}  // namespace sessions::codex
