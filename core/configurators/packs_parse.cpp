// The pack file format: a generic read of the document (syntax, repeated keys, the version gate and
// the unknown-key warnings), the typed read with the settings' record rules, then the pack's own
// rules in file order.
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/configurators/packs.h"
#include "core/repos/identity.h"
#include "core/state/yaml_doc.h"
#include "core/state/yaml_reader.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace config_packs {

namespace {

namespace fs = std::filesystem;
namespace yd = state::yaml_doc;
using state::yaml_reader::At;
using state::yaml_reader::Failure;
using yd::Kind;
using yd::Node;

constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";

// What a generic YAML reader would read as a string (not a number, boolean, null or tagged value).
bool is_yaml_string(const Node& n) {
  if (n.kind != Kind::Scalar) return false;
  // An explicit tag decides before the style does: `!!str 5` is a string, while a quoted value
  // under another tag is not. Untagged quoted text comes next, and a plain value is left to
  // classify_plain.
  if (!n.tag.empty()) return n.tag == kTagStr;
  if (n.style != yd::Style::Plain) return true;
  const yd::PlainForm form = yd::classify_plain(n.value);
  return form == yd::PlainForm::Text || form == yd::PlainForm::DigitRun;
}

// The value of a mapping's string key, or null.
const Node* member(const Node& map, std::string_view key) {
  if (map.kind != Kind::Mapping) return nullptr;
  // Keys sit at even positions with their values right after them. A node that is not a mapping
  // has already given null, so callers can look up a key without checking the kind first.
  for (std::size_t i = 0; i + 1 < map.items.size(); i += 2)
    if (is_yaml_string(*map.items[i]) && map.items[i]->value == key) return map.items[i + 1];
  return nullptr;
}

std::string with_position(std::string message, const yd::Mark& mark) {
  return message + " (line " + std::to_string(mark.line) + ", column " + std::to_string(mark.column) + ")";
}

errors::CoreError invalid(const fs::path& path, std::string cause) {
  return errors::ConfigPackInvalid{.path = path, .cause = std::move(cause)};
}

// A generic reader keeps one value per key: a key given twice in any mapping fails. Each node is
// looked at once, so aliases cannot multiply the work.
std::optional<Failure> repeated_key(const Node& root) {
  std::unordered_set<const Node*> seen;
  std::vector<const Node*> todo{&root};
  // An explicit stack replaces recursion, so deep nesting does not use up the call stack. The last
  // child comes off first, so when several mappings repeat a key, the one reported need not be the
  // earliest in the text.
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    if (!seen.insert(n).second) continue;
    if (n->kind == Kind::Mapping) {
      std::unordered_set<std::string> keys;
      for (std::size_t i = 0; i + 1 < n->items.size(); i += 2) {
        const Node& k = *n->items[i];
        // A key that is itself a list or mapping is not compared, yet it is pushed below with the
        // other items, so repeats inside it are still found.
        if (k.kind != Kind::Scalar) continue;
        // A string and a number written alike are different keys.
        std::string key = (is_yaml_string(k) ? "s" : "o") + k.value;
        // The failure carries the mark of the later occurrence: for `extra: 1` followed by `extra:
        // 2` it points at the second line.
        if (!keys.insert(std::move(key)).second)
          return Failure{"duplicate entry with key " + errors::quoted(k.value), k.mark};
      }
    }
    for (const Node* child : n->items) todo.push_back(child);
  }
  return std::nullopt;
}

// The schema_version of a newer format, read before the typed read so that a newer pack is named
// as such even when the rest does not read. Tags are looked through; negative numbers pass.
std::optional<std::uint32_t> newer_schema_version(const Node& root) {
  const Node* v = member(root, "schema_version");
  // An empty answer means that the gate has no objection, not that the version is good: a missing
  // or malformed value is left for the typed read to judge and report.
  if (!v || v->kind != Kind::Scalar || v->tag == kTagStr) return std::nullopt;
  // Quotes turn the value into text unless an integer tag overrides them, so `'3'` passes the
  // gate. `!custom 7` is plain and is read as 7.
  if (v->style != yd::Style::Plain && v->tag != yd::kTagInt) return std::nullopt;
  if (yd::classify_plain(v->value) != yd::PlainForm::Int || v->value.starts_with('-')) return std::nullopt;
  std::uint64_t n = 0;
  switch (state::yaml_reader::parse_unsigned(v->value, std::numeric_limits<std::uint64_t>::max(), n)) {
    // A number too large even for 64 bits still means a newer format, so it is reported as the
    // largest 32-bit value instead of being let through.
    case state::yaml_reader::UnsignedParse::TooLarge: return std::numeric_limits<std::uint32_t>::max();
    case state::yaml_reader::UnsignedParse::NotNumber: return std::nullopt;
    case state::yaml_reader::UnsignedParse::Ok: break;
  }
  if (n <= kSchemaVersion) return std::nullopt;
  // The clamp has to come before the cast: 10000000000 is reported as 4294967295, where a bare
  // cast would wrap it to 1410065408.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

class PackReader : public state::yaml_reader::Reader {
 public:
  using Reader::Reader;

  ConfigPack config_pack(const Node& n) {
    static constexpr std::array<std::string_view, 3> keys{"schema_version", "pack", "repos"};
    ConfigPack out;
    // The callback receives the position of the key in `keys`, so the case numbers follow the
    // array: reordering it means renumbering the cases and the required positions {0, 1}. Keys
    // that are absent leave the member's default in place.
    record(n, nullptr, "ConfigPack", keys, {0, 1}, [&](std::size_t i, const Node& v, const At* a) {
      switch (i) {
        case 0: out.schema_version = u32(v, a); break;
        case 1: out.pack = pack_meta(v, a); break;
        default: list(v, a, [&](const Node& e, const At* ea) { out.repos.push_back(pack_repo(e, ea)); });
      }
    });
    return out;
  }

 private:
  PackMeta pack_meta(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 4> keys{"id", "name", "version", "generated_at"};
    PackMeta out;
    // A pack without a version keeps the 1 that PackMeta starts with, because the callback does
    // not run for a key that is not there.
    record(n, at, "PackMeta", keys, {0, 1}, [&](std::size_t i, const Node& v, const At* a) {
      switch (i) {
        case 0: out.id = text(v, a); break;
        case 1: out.name = text(v, a); break;
        case 2: out.version = u32(v, a); break;
        default: out.generated_at = text(v, a);
      }
    });
    return out;
  }

  PackRepo pack_repo(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 7> keys{"name",     "origin_url", "origin_aliases", "default_branch",
                                                          "commands", "excludes",   "favorites"};
    PackRepo out;
    // Lists are stored as written: a repeated exclude stays twice here and is dropped later, when
    // contributions are grouped. default_branch stays without a value when the key is absent or
    // null.
    record(n, at, "PackRepo", keys, {0, 1}, [&](std::size_t i, const Node& v, const At* a) {
      switch (i) {
        case 0: out.name = text(v, a); break;
        case 1: out.origin_url = text(v, a); break;
        case 2: out.origin_aliases = origin_aliases(v, a); break;
        case 3: out.default_branch = opt_text(v, a); break;
        case 4: list(v, a, [&](const Node& e, const At* ea) { out.commands.push_back(repo_command(e, ea)); }); break;
        case 5: out.excludes = texts(v, a); break;
        default: out.favorites = texts(v, a);
      }
    });
    return out;
  }

  // Any values first, then each must be a string.
  std::vector<std::string> origin_aliases(const Node& n, const At* at) {
    std::vector<std::string> out;
    std::size_t index = 0;
    list(n, at, [&](const Node& e, const At* ea) {
      visit(e, ea);
      // The position comes from the element but the path from the list, as the message already
      // holds the index. An unquoted 5 as second alias gives "repos[0].origin_aliases:
      // origin_aliases[1] must be a string".
      if (!is_yaml_string(e)) fail(e, at, "origin_aliases[" + std::to_string(index) + "] must be a string");
      out.push_back(copied(e, ea, e.value));
      ++index;
    });
    return out;
  }
};

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so each character counts
  // once: the two bytes C3 A9 add 1, not 2. This relies on the text being valid UTF-8.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool blank(std::string_view s) { return text::trim_white_space(s).empty(); }

// The checks of one alias beyond blankness; the failure's message.
std::optional<std::string> alias_problem(const PackRepo& repo, const std::string& alias) {
  const std::string& name = repo.name;
  if (blank(alias)) return "repo '" + name + "' has an empty origin_alias";
  if (scalar_count(alias) > kMaxAliasChars)
    return "repo '" + name + "' has an origin_alias longer than " + std::to_string(kMaxAliasChars) + " characters";
  const std::string head = text::ascii_lowered(std::string_view(alias).substr(0, 8));
  if (!head.starts_with("http://") && !head.starts_with("https://")) return std::nullopt;
  if (alias.find('?') != std::string::npos) return "repo '" + name + "' has an HTTP(S) origin_alias with a query";
  if (alias.find('#') != std::string::npos) return "repo '" + name + "' has an HTTP(S) origin_alias with a fragment";
  std::string_view rest = std::string_view(alias).substr(alias.find("://") + 3);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.find('@') != std::string_view::npos)
    return "repo '" + name + "' has an HTTP(S) origin_alias with embedded credentials";
  return std::nullopt;
}

// The pack's own rules, repositories in file order; the first failure's message.
std::optional<std::string> rule_failure(const ConfigPack& pack, const Node& root) {
  if (!is_valid_pack_id(pack.pack.id))
    return "pack.id '" + pack.pack.id + "' is not a valid slug (expected ^[a-z0-9][a-z0-9-]*$)";

  if (pack.schema_version < kSchemaVersion) {
    // The raw document is searched because the typed PackRepo cannot tell an absent key from an
    // empty list: `origin_aliases: []` in a version 1 pack must be refused too.
    if (const Node* repos = member(root, "repos"); repos && repos->kind == Kind::Sequence)
      for (const Node* e : repos->items)
        if (member(*e, "origin_aliases")) return "origin_aliases requires schema_version: 2";
  }

  // Both sets live outside the loop, so identities and command ids are compared across the whole
  // pack and not per repository.
  std::unordered_map<std::string, std::size_t> identities;  // identity -> index of the repository claiming it
  std::unordered_set<std::string> command_ids;
  for (std::size_t r = 0; r < pack.repos.size(); ++r) {
    const PackRepo& repo = pack.repos[r];
    if (blank(repo.origin_url)) return "repo '" + repo.name + "' has an empty origin_url (required: identity + clone URL)";
    if (repo.origin_aliases.size() > kMaxOriginAliases)
      return "repo '" + repo.name + "' has " + std::to_string(repo.origin_aliases.size()) + " origin_aliases (maximum " +
             std::to_string(kMaxOriginAliases) + ")";
    for (const std::string& alias : repo.origin_aliases)
      if (auto problem = alias_problem(repo, alias)) return problem;

    auto claim = [&](const std::string& url) -> std::optional<std::string> {
      std::string identity = repo_identity::normalize_url(url);
      if (identity.empty()) return std::nullopt;
      auto [it, fresh] = identities.try_emplace(identity, r);
      // A repository may claim its own identity again, for example with an alias that is the SSH
      // form of its origin; only a claim by another index is a clash.
      if (fresh || it->second == r) return std::nullopt;
      return "normalized origin identity '" + identity + "' belongs to both repo '" + pack.repos[it->second].name +
             "' and repo '" + repo.name + "'";
    };
    if (auto clash = claim(repo.origin_url)) return clash;
    for (const std::string& alias : repo.origin_aliases)
      if (auto clash = claim(alias)) return clash;

    for (const state::RepoCommand& command : repo.commands) {
      if (blank(command.id)) return "empty command id in repo '" + repo.name + "'";
      if (command.id.find('/') == std::string::npos)
        return "command id '" + command.id + "' (repo '" + repo.name +
               "') must contain '/' (convention '<Repo>/<slug>', avoids collision with user command UUIDs)";
      if (!command_ids.insert(command.id).second)
        return "duplicate command id '" + command.id + "' in pack (ids must be unique)";
    }
  }
  return std::nullopt;
}

// Unknown string keys of a mapping, in document order.
template <class F>
void unknown_keys(const Node* map, std::initializer_list<std::string_view> known, F&& report) {
  if (!map || map->kind != Kind::Mapping) return;
  for (std::size_t i = 0; i + 1 < map->items.size(); i += 2) {
    const Node& k = *map->items[i];
    // Keys that are not strings are passed over without a warning.
    if (!is_yaml_string(k)) continue;
    bool is_known = false;
    for (std::string_view name : known) is_known = is_known || k.value == name;
    if (!is_known) report(k.value);
  }
}

std::string string_or_unknown(const Node* n) { return n && is_yaml_string(*n) ? n->value : "?"; }

std::vector<std::string> warnings_of(const Node& root) {
  std::vector<std::string> out;
  unknown_keys(&root, {"schema_version", "pack", "repos"},
               [&](const std::string& k) { out.push_back("unknown top-level field '" + k + "' (ignored)"); });
  unknown_keys(member(root, "pack"), {"id", "name", "version", "generated_at"},
               [&](const std::string& k) { out.push_back("unknown field '" + k + "' in pack (ignored)"); });
  const Node* repos = member(root, "repos");
  if (!repos || repos->kind != Kind::Sequence) return out;
  for (const Node* repo : repos->items) {
    // The name serves the warning text only. A name written as the number 12 is not a YAML string,
    // so the warning says repo '?'.
    const std::string repo_name = string_or_unknown(member(*repo, "name"));
    unknown_keys(repo, {"name", "origin_url", "origin_aliases", "default_branch", "commands", "excludes", "favorites"},
                 [&](const std::string& k) {
                   out.push_back("unknown field '" + k + "' in repo '" + repo_name + "' (ignored)");
                 });
    const Node* commands = member(*repo, "commands");
    if (!commands || commands->kind != Kind::Sequence) continue;
    for (const Node* command : commands->items) {
      const std::string id = string_or_unknown(member(*command, "id"));
      unknown_keys(command, {"id", "name", "command", "category"}, [&](const std::string& k) {
        out.push_back("unknown field '" + k + "' in command '" + id + "' (repo '" + repo_name + "') (ignored)");
      });
    }
  }
  return out;
}

}  // namespace

bool is_valid_pack_id(std::string_view id) {
  if (id.empty()) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The first character is tested apart because a hyphen may not lead, though it may end the id:
  // `a-` passes and `-a` does not. The id becomes a file name, and neither '/' nor '.' gets
  // through.
  if (!lower_or_digit(id[0])) return false;
  for (char c : id.substr(1))
    if (!lower_or_digit(c) && c != '-') return false;
  return true;
}

errors::Result<ParsedPack> parse_pack(std::string_view text, const fs::path& path) {
  auto doc = yd::parse_located(text);
  if (!doc) {
    const yd::ParseError& e = doc.error();
    return errors::fail(invalid(path, e.mark ? with_position(e.problem, *e.mark) : e.problem));
  }
  const Node& root = doc->root();
  if (auto failure = repeated_key(root)) return errors::fail(invalid(path, with_position(failure->message, failure->mark)));

  // The order matters: a newer format may have a different layout, so running the typed read first
  // would report a layout error instead of the need for a newer app. Syntax errors and repeated
  // keys still come before it.
  if (auto newer = newer_schema_version(root))
    return errors::fail(errors::ConfigPackIncompatible{.schema_version = *newer});

  ParsedPack out;
  // PackReader reports by throwing Failure, which is turned into a result here so that it does not
  // reach callers of parse_pack.
  try {
    PackReader reader(state::ReadLimits::for_document(*doc));
    out.pack = reader.config_pack(root);
  } catch (const Failure& f) {
    return errors::fail(invalid(path, with_position(f.message, f.mark)));
  }
  if (auto failure = rule_failure(out.pack, root)) return errors::fail(invalid(path, std::move(*failure)));
  // Warnings come from the raw nodes, as the typed pack has no place for unknown keys, and are
  // gathered only once the pack has passed every rule.
  out.warnings = warnings_of(root);
  return out;
}

}  // namespace config_packs
