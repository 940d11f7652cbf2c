/*
 * Reads a YAML document into a list of repositories and writes such a list as JSON. The text first
 * becomes a tree of nodes; read_fields then walks a mapping and hands each known key's value to a
 * callback that fills the result. A mismatch at any depth throws ReadFailure, which
 * parse_bootstrap_repos catches and returns as its error text, so a caller gets the complete list
 * or a message, with no partial list in between.
 */
#include "core/repos/bootstrap.h"

#include <array>
#include <bitset>

#include "core/json/write.h"
#include "core/state/yaml_doc.h"

namespace bootstrap {
namespace {

#include "core/bootstrap_repos_yaml.inc"

using state::yaml_doc::Kind;
using state::yaml_doc::Node;

// Carries the finished message from any depth up to parse_bootstrap_repos, the one place that
// catches it. A reading helper called outside that try block would let it escape.
struct ReadFailure {
  std::string message;
};

[[noreturn]] void fail(const Node& n, std::string_view place, std::string_view what) {
  std::string out;
  if (!place.empty()) {
    out += place;
    out += ": ";
  }
  out += what;
  out += " at line " + std::to_string(n.mark.line) + " column " + std::to_string(n.mark.column);
  throw ReadFailure{std::move(out)};
}

std::string_view kind_name(const Node& n) {
  switch (n.kind) {
    case Kind::Mapping: return "map";
    case Kind::Sequence: return "sequence";
    case Kind::Empty: return "unit value";
    case Kind::Scalar: break;
  }
  return "scalar";
}

// Walks the keys of a mapping: each known key once, in file order; unknown keys are skipped.
template <std::size_t N, class F>
void read_fields(const Node& n, std::string_view place, std::string_view type, const std::array<std::string_view, N>& keys,
                 std::initializer_list<std::size_t> required, F&& field) {
  if (n.kind != Kind::Mapping) fail(n, place, "invalid type: " + std::string(kind_name(n)) + ", expected struct " + std::string(type));
  std::bitset<N> seen;
  // items holds keys and values in turn, hence the step of two. Testing i + 1 keeps the value's
  // index in range and copes with an empty mapping, where size() - 1 would wrap around.
  for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) {
    const Node& key = *n.items[i];
    if (key.kind != Kind::Scalar) fail(key, place, "invalid type: " + std::string(kind_name(key)) + ", expected field identifier");
    std::size_t idx = 0;
    while (idx < N && keys[idx] != key.value) ++idx;
    // Unknown keys leave before the duplicate test, so this loop never reports a repeated unknown
    // key.
    if (idx == N) continue;
    if (seen[idx]) fail(key, place, "duplicate field `" + key.value + "`");
    seen[idx] = true;
    field(idx, *n.items[i + 1]);
  }
  // Checked after the walk because keys may come in any order. An absent key has no position of
  // its own, so the message points at the mapping.
  for (std::size_t r : required)
    if (!seen[r]) fail(n, place, "missing field `" + std::string(keys[r]) + "`");
}

std::string text(const Node& n, std::string_view place) {
  if (n.kind != Kind::Scalar) fail(n, place, "invalid type: " + std::string(kind_name(n)) + ", expected a string");
  return n.value;
}

bool boolean(const Node& n, std::string_view place) {
  bool v = false;
  // Only a plain untagged scalar or one tagged kTagBool may count as a boolean. Anything else
  // reaches the failure below, which shows a scalar's text: "string maybe" for the value maybe.
  if (n.kind == Kind::Scalar && (n.is_plain_untagged() || n.tag == state::yaml_doc::kTagBool) &&
      state::yaml_doc::is_bool_word(n.value, &v))
    return v;
  fail(n, place, "invalid type: " + (n.kind == Kind::Scalar ? "string " + n.value : std::string(kind_name(n))) +
                     ", expected a boolean");
}

BootstrapRepo read_entry(const Node& n, const std::string& place) {
  static constexpr std::array<std::string_view, 4> keys{"name", "url", "default_branch", "optional"};
  BootstrapRepo out;
  // The numbers are indexes into keys, and the switch relies on the same order. Index 3,
  // "optional", is not required, so leaving it out keeps the default false.
  read_fields(n, place, "BootstrapRepo", keys, {0, 1, 2}, [&](std::size_t i, const Node& v) {
    const std::string here = place + "." + std::string(keys[i]);
    switch (i) {
      case 0: out.name = text(v, here); break;
      case 1: out.url = text(v, here); break;
      case 2: out.default_branch = text(v, here); break;
      default: out.optional = boolean(v, here);
    }
  });
  return out;
}

}  // namespace

std::string_view embedded_yaml() { return kBootstrapReposYaml; }

std::expected<BootstrapRepos, std::string> parse_bootstrap_repos(std::string_view yaml) {
  auto doc = state::yaml_doc::parse(yaml);
  if (!doc) return std::unexpected(std::move(doc.error()));
  try {
    BootstrapRepos out;
    static constexpr std::array<std::string_view, 1> keys{"repos"};
    // The strings are copied out of the nodes, so the result does not depend on doc once this
    // returns.
    read_fields(doc->root(), "", "BootstrapRepos", keys, {0}, [&](std::size_t, const Node& list) {
      if (list.kind != Kind::Sequence)
        fail(list, "repos", "invalid type: " + std::string(kind_name(list)) + ", expected a sequence");
      for (std::size_t i = 0; i < list.items.size(); ++i)
        out.repos.push_back(read_entry(*list.items[i], "repos[" + std::to_string(i) + "]"));
    });
    return out;
  } catch (ReadFailure& f) {
    return std::unexpected(std::move(f.message));
  }
}

errors::Result<BootstrapRepos> read_bootstrap_repos() {
  auto list = parse_bootstrap_repos(embedded_yaml());
  if (!list) return errors::fail(errors::Yaml{.context = "parse bootstrap-repos.yaml", .cause = std::move(list.error())});
  return std::move(*list);
}

// Appends to out without clearing it. The comma goes before every entry but the first, so an empty
// list gives "[]".
void write_bootstrap_repos(std::string& out, const BootstrapRepos& list) {
  out += '[';
  bool first = true;
  for (const BootstrapRepo& r : list.repos) {
    if (!first) out += ',';
    first = false;
    out += "{\"name\":";
    json_write::append_string_lossy(out, r.name);
    out += ",\"url\":";
    json_write::append_string_lossy(out, r.url);
    out += ",\"default_branch\":";
    json_write::append_string_lossy(out, r.default_branch);
    out += ",\"optional\":";
    json_write::append_bool(out, r.optional);
    out += '}';
  }
  out += ']';
}

}  // namespace bootstrap
