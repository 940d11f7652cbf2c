// Reading a command's arguments from its JSON argument object, in the order the command table lists
// them. The first failing argument rejects the call with the window shell's text
// "invalid args `<key>` for command `<name>`: <reason>". Before an argument is read as its type,
// every string in it (map keys and the fields of records included) must be text that can be a path
// on this platform (paths::is_path_text): a NUL would cut a path short at the system calls.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/strict.h"

namespace app {

enum class ArgType : std::uint8_t {
  Text,     // JSON string
  Path,     // JSON string, taken as given
  U64,      // non-negative whole number
  Bool,     // true or false
  Texts,    // array of strings
  Paths,    // array of strings
  TextMap,  // object whose values are strings, keys in ascending order
  Value,    // a record or enumeration, read by the reader registered under its type_name
};

struct ArgSpec {
  std::string_view key;
  ArgType type = ArgType::Text;
  bool optional = false;
  std::string_view type_name = {};  // Value: the reader's name ("BranchAction")
};

// A reader of a record or enumeration argument; the value is kept as std::any.
using ValueReader = json_strict::Decoded<std::any> (*)(const json_strict::Node&);

// The ValueReader of a typed reader: as_any<BranchAction, read_branch_action>.
template <class T, json_strict::Decoded<T> (*Read)(const json_strict::Node&)>
json_strict::Decoded<std::any> as_any(const json_strict::Node& n) {
  auto v = Read(n);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::any(std::move(*v));
}

// Registers the reader of a record or enumeration type name; a later registration replaces it.
// Without a reader the argument is kept as its json_strict::Node.
void register_value_reader(std::string_view type_name, ValueReader reader);
ValueReader find_value_reader(std::string_view type_name);

using TextMap = std::map<std::string, std::string>;
using ArgValue = std::variant<std::monostate, std::string, std::filesystem::path, std::uint64_t, bool,
                              std::vector<std::string>, std::vector<std::filesystem::path>, TextMap, std::any>;

// The arguments of one call, read and typed. Asking for a key the command does not declare, or with
// the wrong type, is a programming error (std::logic_error).
class Args {
 public:
  void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

  bool given(std::string_view key) const;
  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  const std::string* opt_text(std::string_view key) const { return opt<std::string>(key); }
  const std::filesystem::path& path(std::string_view key) const { return get<std::filesystem::path>(key); }
  const std::filesystem::path* opt_path(std::string_view key) const { return opt<std::filesystem::path>(key); }
  std::uint64_t u64(std::string_view key) const { return get<std::uint64_t>(key); }
  const std::uint64_t* opt_u64(std::string_view key) const { return opt<std::uint64_t>(key); }
  bool flag(std::string_view key) const { return get<bool>(key); }
  std::optional<bool> opt_flag(std::string_view key) const {
    const bool* b = opt<bool>(key);
    return b ? std::optional<bool>(*b) : std::nullopt;
  }
  const std::vector<std::string>& texts(std::string_view key) const { return get<std::vector<std::string>>(key); }
  const std::vector<std::string>* opt_texts(std::string_view key) const { return opt<std::vector<std::string>>(key); }
  const std::vector<std::filesystem::path>& paths(std::string_view key) const {
    return get<std::vector<std::filesystem::path>>(key);
  }
  const std::vector<std::filesystem::path>* opt_paths(std::string_view key) const {
    return opt<std::vector<std::filesystem::path>>(key);
  }
  const TextMap& text_map(std::string_view key) const { return get<TextMap>(key); }
  const TextMap* opt_text_map(std::string_view key) const { return opt<TextMap>(key); }
  // A record or enumeration argument as its reader produced it.
  template <class T>
  const T& value(std::string_view key) const {
    const T* v = std::any_cast<T>(&get<std::any>(key));
    if (!v) bad_key(key);
    return *v;
  }
  template <class T>
  const T* opt_value(std::string_view key) const {
    const std::any* a = opt<std::any>(key);
    if (!a) return nullptr;
    const T* v = std::any_cast<T>(a);
    if (!v) bad_key(key);
    return v;
  }

 private:
  const ArgValue* find(std::string_view key) const;
  template <class T>
  const T& get(std::string_view key) const {
    const ArgValue* v = find(key);
    const T* t = v ? std::get_if<T>(v) : nullptr;
    if (!t) bad_key(key);
    return *t;
  }
  template <class T>
  const T* opt(std::string_view key) const {
    const ArgValue* v = find(key);
    if (!v) bad_key(key);
    if (std::holds_alternative<std::monostate>(*v)) return nullptr;
    const T* t = std::get_if<T>(v);
    if (!t) bad_key(key);
    return t;
  }
  [[noreturn]] static void bad_key(std::string_view key);

  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// How the call carried its arguments.
struct ArgSource {
  const json_strict::Node* object = nullptr;  // the argument object (anything else reads as empty)
  bool bytes_payload = false;                 // raw bytes instead of a JSON object
};

// Reads every argument of the list; answers the rejection text of the first failing one.
std::expected<Args, std::string> read_args(std::string_view command, std::span<const ArgSpec> specs,
                                           const ArgSource& source);

// "invalid args `<key>` for command `<name>`: <reason>".
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace app
