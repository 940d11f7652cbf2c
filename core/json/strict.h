// Strict JSON reading: a parse of the raw text that keeps every object member in order (duplicates
// included) with its position, and typed readers that fail with the wording of serde-style readers
// ("missing field `x`", "duplicate field `x`", "unknown variant `v`, expected `a` or `b`",
// "invalid type: string \"x\", expected u32").
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace json_strict {

struct Node {
  enum class Type : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t int_value = 0;    // Int: negative integers
  std::uint64_t uint_value = 0;  // UInt: non-negative integers
  double float_value = 0;
  std::string string;
  std::vector<Node> items;                             // Array
  std::vector<std::pair<std::string, Node>> members;  // Object, in text order, duplicates kept
  // 1-based position of the value's first character, and of the closing bracket of a container.
  std::uint32_t line = 0, column = 0, end_line = 0, end_column = 0;

  bool is_null() const { return type == Type::Null; }
  bool is_object() const { return type == Type::Object; }
  bool is_array() const { return type == Type::Array; }
  bool is_string() const { return type == Type::String; }
  // First member with that key, or null.
  const Node* find(std::string_view key) const;
};

struct Error {
  std::string message;
  std::uint32_t line = 0, column = 0;  // 0 when the input had no positions (generic values)
  // "<message> at line L column C" when a position is known, else the message alone.
  std::string with_position() const;
};

template <class T>
using Decoded = std::expected<T, Error>;

inline constexpr std::size_t kDefaultDepthLimit = 128;

// Parses one JSON value with optional surrounding white space. Numbers without fraction or exponent
// that fit 64 bits become Int/UInt; others Float.
Decoded<Node> parse(std::string_view text, std::size_t depth_limit = kDefaultDepthLimit);
// A generic value (keys in ascending byte order) as a node without positions.
Decoded<Node> from_value(const nlohmann::json& value, std::size_t depth_limit = kDefaultDepthLimit);
// Back to a generic value (duplicate keys: the last wins).
nlohmann::json to_value(const Node& node);

// The "unexpected" wording of a node: string "x", integer `5`, floating point `1.5`, boolean `true`,
// null, sequence, map.
std::string unexpected(const Node& node);
Error error_at(const Node& node, std::string message);
Error error_at_end(const Node& node, std::string message);
Error invalid_type(const Node& node, std::string_view expected);
Error invalid_value(const Node& node, std::string_view expected);
Error invalid_length(const Node& node, std::size_t length, std::string_view expected);
Error missing_field(const Node& at_end_of, std::string_view key);
Error duplicate_field(const Node& at, std::string_view key);
Error unknown_field(const Node& at, std::string_view key, std::span<const std::string_view> expected);
// "unknown variant `v`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
Error unknown_variant(const Node& at, std::string_view value, std::span<const std::string_view> expected);
std::string expected_list(std::span<const std::string_view> expected);

Decoded<std::string> read_string(const Node& node);
Decoded<bool> read_bool(const Node& node);
Decoded<std::uint64_t> read_u64(const Node& node);
Decoded<std::uint32_t> read_u32(const Node& node);
Decoded<std::int64_t> read_i64(const Node& node);
Decoded<std::int32_t> read_i32(const Node& node);
Decoded<double> read_f64(const Node& node);
// A string equal to one of the spellings; answers its index.
Decoded<std::size_t> read_unit_enum(const Node& node, std::span<const std::string_view> spellings);
// A unit choice: that string, or an object whose one key is a spelling and whose value is null.
Decoded<std::size_t> read_choice(const Node& node, std::span<const std::string_view> spellings);

template <class T, class Fn>
Decoded<std::vector<T>> read_array(const Node& node, Fn&& read_element) {
  if (!node.is_array()) return std::unexpected(invalid_type(node, "a sequence"));
  std::vector<T> out;
  out.reserve(node.items.size());
  for (const Node& item : node.items) {
    auto v = read_element(item);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// Null reads as absent; anything else through read.
template <class T, class Fn>
Decoded<std::optional<T>> read_optional(const Node& node, Fn&& read) {
  if (node.is_null()) return std::optional<T>{};
  auto v = read(node);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<T>(std::move(*v));
}

// One field of a record: its key, whether it must be present, and the reader that stores its value.
struct Field {
  std::string_view key;
  bool required = false;
  std::function<Decoded<void>(const Node&)> read;
};

struct RecordOptions {
  bool allow_array_form = false;  // the values in field order as an array
  bool deny_duplicates = true;
  // A key that is no field fails: "unknown field `k`, expected `a` or `b`".
  bool deny_unknown = false;
};

// Reads a record: members visited in order, unknown keys skipped, a known key twice fails, then
// the first missing required field (in field order) fails. `expecting` names the record in
// invalid-type messages ("struct RepoEntry").
Decoded<void> read_record(const Node& node, std::string_view expecting, std::span<const Field> fields,
                          RecordOptions options = {});

}  // namespace json_strict
