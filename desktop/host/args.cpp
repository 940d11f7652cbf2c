/*
 * Turns a command's JSON argument object into typed values, following the command's list of specs.
 * For each spec, read_args looks up the key, checks the text inside the value, converts it with
 * read_value and adds it to Args; the first failure ends the call with a rejection text. Record
 * and enumeration types are converted by readers from a process-wide table guarded by a mutex, so
 * they have to be registered before a call needs them.
 */
#include "desktop/host/args.h"

#include <mutex>
#include <stdexcept>

#include "core/errors.h"
#include "core/paths/lexical.h"

namespace app {
namespace {

using json_strict::Decoded;
using json_strict::Node;

struct ReaderTable {
  std::mutex mu;
  std::map<std::string, ValueReader, std::less<>> readers;
};

ReaderTable& reader_table() {
  // Built at first use, so a registration made during static initialisation finds a ready table.
  static ReaderTable t;
  return t;
}

constexpr std::string_view kPathText = "a string without NUL characters";

// The refusal of the first string or map key inside the value that cannot be a path on this platform.
std::optional<json_strict::Error> bad_text(const Node& n) {
  // Walks the value depth first and stops at the first bad string. Numbers, booleans and null hold
  // no text and pass.
  switch (n.type) {
    case Node::Type::String:
      if (!paths::is_path_text(n.string)) return json_strict::invalid_value(n, kPathText);
      return std::nullopt;
    case Node::Type::Array:
      for (const Node& item : n.items)
        if (auto bad = bad_text(item)) return bad;
      return std::nullopt;
    case Node::Type::Object:
      for (const auto& [key, value] : n.members) {
        // The key is checked before its value, and the error is placed at the value the key
        // belongs to.
        if (!paths::is_path_text(key))
          return json_strict::error_at(
              value, "invalid value: map key " + errors::quoted(key) + ", expected " + std::string(kPathText));
        if (auto bad = bad_text(value)) return bad;
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

Decoded<std::filesystem::path> read_path(const Node& n) {
  if (!n.is_string()) return std::unexpected(json_strict::invalid_type(n, "path string"));
  return std::filesystem::path(n.string);
}

// Optimised g++ 12 builds report the variant's members as maybe uninitialized when the expected is
// built from a moved ArgValue; each return below moves from a fully constructed alternative.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
Decoded<ArgValue> read_value(const ArgSpec& spec, const Node& n) {
  // Passes a failed read on as its error and moves a good one into the variant. The alternative
  // stored is the reader's exact result type, which is what the Args getters later ask for.
  auto wrap = [](auto&& r) -> Decoded<ArgValue> {
    if (!r) return std::unexpected(std::move(r.error()));
    return ArgValue(std::move(*r));
  };
  switch (spec.type) {
    case ArgType::Text: return wrap(json_strict::read_string(n));
    case ArgType::Path: return wrap(read_path(n));
    case ArgType::U64: return wrap(json_strict::read_u64(n));
    case ArgType::Bool: return wrap(json_strict::read_bool(n));
    case ArgType::Texts: return wrap(json_strict::read_array<std::string>(n, json_strict::read_string));
    case ArgType::Paths: return wrap(json_strict::read_array<std::filesystem::path>(n, read_path));
    case ArgType::TextMap: {
      if (!n.is_object()) return std::unexpected(json_strict::invalid_type(n, "a map"));
      TextMap map;
      for (const auto& [k, v] : n.members) {
        auto s = json_strict::read_string(v);
        if (!s) return std::unexpected(std::move(s.error()));
        map[k] = std::move(*s);  // a repeated key keeps its last value
      }
      return ArgValue(std::move(map));
    }
    case ArgType::Value: {
      // The lookup returns a plain function pointer, so the reader runs after the table's lock has
      // been released.
      if (ValueReader reader = find_value_reader(spec.type_name)) {
        auto v = reader(n);
        if (!v) return std::unexpected(std::move(v.error()));
        return ArgValue(std::move(*v));
      }
      // With no reader registered, the any holds a copy of the Node, so value<T> succeeds only for
      // T = Node.
      return ArgValue(std::any(n));
    }
  }
  return ArgValue{};
}
#pragma GCC diagnostic pop

// The argument object is a generic value: a key given twice keeps its last value.
const Node* lookup(const Node* object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  const Node* found = nullptr;
  // The loop runs to the end on purpose: for {"a":1,"a":2} it returns the node holding 2.
  for (const auto& [k, v] : object->members)
    if (k == key) found = &v;
  return found;
}

}  // namespace

void register_value_reader(std::string_view type_name, ValueReader reader) {
  auto& t = reader_table();
  std::lock_guard lk(t.mu);
  t.readers[std::string(type_name)] = reader;
}

ValueReader find_value_reader(std::string_view type_name) {
  auto& t = reader_table();
  std::lock_guard lk(t.mu);
  auto it = t.readers.find(type_name);
  return it == t.readers.end() ? nullptr : it->second;
}

// False both for an undeclared key and for an optional argument that was left out; unlike the
// getters, it does not throw.
bool Args::given(std::string_view key) const {
  const ArgValue* v = find(key);
  return v && !std::holds_alternative<std::monostate>(*v);
}

const ArgValue* Args::find(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return &v;
  return nullptr;
}

void Args::bad_key(std::string_view key) {
  throw std::logic_error("command argument `" + std::string(key) + "` read with the wrong type or not declared");
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

std::expected<Args, std::string> read_args(std::string_view command, std::span<const ArgSpec> specs,
                                           const ArgSource& source) {
  Args args;
  for (const ArgSpec& spec : specs) {
    // Checked inside the loop, so a command that declares no arguments still accepts a bytes
    // payload.
    if (source.bytes_payload) {
      return std::unexpected(invalid_args_text(command, spec.key,
                                               "command " + std::string(command) + " expected a value for key " +
                                                   std::string(spec.key) + " but the IPC call used a bytes payload"));
    }
    const Node* n = lookup(source.object, spec.key);
    // Null counts as absent only for an optional argument. For a required one it goes on to
    // read_value, where for example a U64 is refused for its type, not as missing.
    if (!n || (spec.optional && n->is_null())) {
      if (!spec.optional) {
        return std::unexpected(invalid_args_text(
            command, spec.key, "command " + std::string(command) + " missing required key " + std::string(spec.key)));
      }
      // An absent optional is still recorded, so that opt can answer null for it yet throw for a
      // key the command never declared.
      args.add(spec.key, std::monostate{});
      continue;
    }
    // Runs before the type is looked at, so an array containing a NUL string given for a U64 is
    // refused for its text, not for being an array.
    if (auto bad = bad_text(*n)) return std::unexpected(invalid_args_text(command, spec.key, bad->message));
    auto v = read_value(spec, *n);
    if (!v) return std::unexpected(invalid_args_text(command, spec.key, v.error().message));
    // Args stores the key as a view, so the text behind spec.key must outlive the returned Args.
    args.add(spec.key, std::move(*v));
  }
  return args;
}

}  // namespace app
