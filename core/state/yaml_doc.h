// One YAML document read from libyaml's events into a tree that keeps what the settings readers
// need: scalar styles, tags, source marks and every mapping entry in file order (repeated keys
// included). Aliases point at the node their anchor names.
#pragma once

#include <cstdint>
#include <memory>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace state::yaml_doc {

// Collections may nest this deep; a deeper document is refused.
inline constexpr std::size_t kMaxDepth = 128;

inline constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";
inline constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";

enum class Kind : std::uint8_t { Empty, Scalar, Sequence, Mapping };  // Empty: a document without content
enum class Style : std::uint8_t { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct Mark {
  std::uint64_t line = 1;  // 1-based
  std::uint64_t column = 1;
};

struct Node {
  Kind kind = Kind::Empty;
  Style style = Style::Plain;
  std::string tag;    // the resolved tag, empty when the node has none
  std::string value;  // scalar text
  Mark mark;
  // Sequence: the elements. Mapping: key, value, key, value ... in file order.
  std::vector<const Node*> items;

  bool is_scalar() const { return kind == Kind::Scalar; }
  // A plain scalar without tag: the only form that can mean null, a boolean or a number.
  bool is_plain_untagged() const { return kind == Kind::Scalar && style == Style::Plain && tag.empty(); }
  // An empty plain scalar ("key:" with nothing after it) or a document without content.
  bool is_empty_value() const { return kind == Kind::Empty || (is_plain_untagged() && value.empty()); }
};

// A parse failure with where it happened: the mark of the problem, or the byte offset of a reader
// error; neither for a text with more than one document.
struct ParseError {
  std::string message;
  std::string problem;  // the message without its positions
  std::optional<Mark> mark;
  std::optional<std::uint64_t> offset;
};

// The nodes of a document at stable addresses, allocated in blocks.
class NodeStore {
 public:
  Node& emplace_back() {
    if (count_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<Node[]>(kBlock));
    Node& n = blocks_[count_ / kBlock][count_ % kBlock];
    ++count_;
    return n;
  }
  Node& back() { return blocks_[(count_ - 1) / kBlock][(count_ - 1) % kBlock]; }
  std::size_t size() const { return count_; }
  // Drops the nodes from `count` on, for their places to be used again.
  void shrink_to(std::size_t count) {
    while (count_ > count) {
      --count_;
      blocks_[count_ / kBlock][count_ % kBlock] = Node{};
    }
  }

 private:
  static constexpr std::size_t kBlock = 256;
  std::vector<std::unique_ptr<Node[]>> blocks_;
  std::size_t count_ = 0;
};

class Document {
 public:
  const Node& root() const { return *root_; }
  std::size_t node_count() const { return nodes_.size(); }
  std::size_t text_size() const { return text_size_; }

 private:
  friend std::expected<Document, ParseError> parse_located(std::string_view text);
  friend std::optional<Document> parse_writer_layout(std::string_view text);
  NodeStore nodes_;
  const Node* root_ = nullptr;
  std::size_t text_size_ = 0;
};

// Parses a text holding at most one document. A text without a document (empty, only comments)
// gives an Empty root; a second document, nesting deeper than kMaxDepth, an unknown alias or text
// that is not valid UTF-8 fail with a message.
std::expected<Document, std::string> parse(std::string_view text);
// The same with the failure's position.
std::expected<Document, ParseError> parse_located(std::string_view text);

// The block layout the settings writer produces, read without libyaml: the very tree parse() gives
// (values, styles and marks), or nullopt for any text outside that layout (comments, blank lines,
// tabs, anchors, tags, flow collections with items, folded or multi-line scalars, keys of over 1,000
// bytes, a text that does not end with a line feed...), which parse() then reads. The text must be
// valid UTF-8.
std::optional<Document> parse_writer_layout(std::string_view text);

// How a plain scalar would be resolved by a YAML reader.
enum class PlainForm : std::uint8_t { Null, Bool, Int, Float, DigitRun, Text };
PlainForm classify_plain(std::string_view text);

bool is_null_word(std::string_view text);  // "", "~", "null", "Null", "NULL"
bool is_bool_word(std::string_view text, bool* value = nullptr);

}  // namespace state::yaml_doc
