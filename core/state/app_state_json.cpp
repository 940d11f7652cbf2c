/*
 * Turns the settings record into JSON text and reads it back from a parsed JSON value. Writing
 * builds an ordered document through Writer and the public piece functions, then dumps it; a path
 * that is not UTF-8 only raises a flag on the way, which is checked before the dump. Reading turns
 * the value into a Node tree and walks it with the read_into overloads, where each record lists
 * its fields in a table bound to the members of the output. The writer's assignments and the
 * reader's tables carry the same keys and must change together.
 */
#include "core/state/app_state_json.h"

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/json/strict.h"
#include "core/text/utf8.h"

namespace state {

namespace {

namespace fs = std::filesystem;
using OJ = nlohmann::ordered_json;

// ---- writer ---------------------------------------------------------------------------------

struct Writer {
  // Set by a path that is not UTF-8 and never cleared, so one Writer serves one document. The
  // caller must test it after building, as the document then holds null where the path belonged.
  bool bad_path = false;

  OJ path(const fs::path& p) {
    if (!::text::valid_utf8(p.native())) {
      bad_path = true;
      return OJ(nullptr);
    }
    return OJ(p.native());
  }
  // An absent text becomes null here; where a key is to be left out instead, the caller tests the
  // text itself.
  static OJ opt(const OptText& t) { return t ? OJ(*t) : OJ(nullptr); }
  static OJ texts(const Texts& v) {
    OJ arr = OJ::array();
    for (const auto& s : v) arr.push_back(s);
    return arr;
  }

  // Keys appear in the text in the order of these assignments, because ordered_json appends a new
  // key at its end.
  OJ repo(const RepoEntry& r) {
    OJ o = OJ::object();
    o["name"] = r.name;
    o["path"] = path(r.path);
    o["enabled"] = r.enabled;
    o["base_branch_favorites"] = texts(r.base_branch_favorites);
    o["worktree_alias_templates"] = alias_templates_to_json(r.worktree_alias_templates);
    o["worktree_order"] = texts(r.worktree_order);
    o["worktree_appearance"] = worktree_appearance_to_json(r.worktree_appearance);
    o["commands"] = repo_commands_to_json(r.commands);
    o["hidden_builtins"] = texts(r.hidden_builtins);
    o["hidden_builtin_favorites"] = texts(r.hidden_builtin_favorites);
    o["custom_excludes"] = texts(r.custom_excludes);
    o["hidden_builtin_excludes"] = texts(r.hidden_builtin_excludes);
    o["collapsed"] = r.collapsed;
    OJ rules = OJ::object();
    rules["always_delete"] = texts(r.clean_rules.always_delete);
    rules["never_touch"] = texts(r.clean_rules.never_touch);
    o["clean_rules"] = std::move(rules);
    o["appearance"] = repo_appearance_to_json(r.appearance);
    OJ previous = OJ::array();
    for (const auto& p : r.previous_paths) previous.push_back(path(p));
    o["previous_paths"] = std::move(previous);
    return o;
  }

  OJ app_state(const AppState& s) {
    OJ o = OJ::object();
    o["schema_version"] = s.schema_version;
    o["revision"] = s.revision;
    o["root"] = path(s.root);
    OJ repos = OJ::array();
    for (const auto& r : s.repos) repos.push_back(repo(r));
    o["repos"] = std::move(repos);
    OJ recent = OJ::object();
    for (const auto& [name, r] : s.recent) {
      OJ e = OJ::object();
      // An absent value leaves its key out, so an entry with neither text is still written, as {}.
      if (r.last_template) e["last_template"] = *r.last_template;
      if (r.last_branch_base) e["last_branch_base"] = *r.last_branch_base;
      recent[name] = std::move(e);
    }
    o["recent"] = std::move(recent);
    o["reveal_worktree_in_explorer"] = s.reveal_worktree_in_explorer;
    o["locale"] = s.locale;
    o["tour_seen"] = s.tour_seen;
    o["default_ide"] = s.default_ide;
    o["tortoisegit_path"] = s.tortoisegit_path;
    o["pre_trust_claude_workspace"] = s.pre_trust_claude_workspace;
    o["policy_overrides_enabled"] = s.policy_overrides_enabled;
    o["clean_guard_mode"] = std::string(clean_guard_mode_name(s.clean_guard_mode));
    o["clean_stall_timeout_min"] = s.clean_stall_timeout_min;
    o["clean_parallel_deletes"] = s.clean_parallel_deletes;
    OJ inputs = OJ::object();
    for (const auto& [id, values] : s.configurators.remembered_inputs) {
      OJ m = OJ::object();
      for (const auto& [k, v] : values) m[k] = v;
      inputs[id] = std::move(m);
    }
    OJ creds = OJ::object();
    for (const auto& [id, p] : s.configurators.credentials_files) creds[id] = path(p);
    o["configurators"] = OJ::object();
    o["configurators"]["remembered_inputs"] = std::move(inputs);
    o["configurators"]["credentials_files"] = std::move(creds);
    OJ wf = OJ::object();
    wf["appearance"] = worktree_appearance_to_json(s.workflows.appearance);
    wf["order"] = texts(s.workflows.order);
    wf["last_type_id"] = opt(s.workflows.last_type_id);
    wf["last_pull_strategy"] = opt(s.workflows.last_pull_strategy);
    o["workflows"] = std::move(wf);
    OJ modes = OJ::array();
    for (const RepoMode& m : s.repo_modes.modes) {
      OJ e = OJ::object();
      e["id"] = m.id;
      e["name"] = m.name;
      e["repos"] = texts(m.repos);
      modes.push_back(std::move(e));
    }
    o["repo_modes"] = OJ::object();
    o["repo_modes"]["modes"] = std::move(modes);
    o["repo_modes"]["active_id"] = opt(s.repo_modes.active_id);
    o["config_packs_migration_seen"] = s.config_packs_migration_seen;
    return o;
  }
};

// ---- reader ---------------------------------------------------------------------------------

using json_strict::Decoded;
using json_strict::Field;
using json_strict::Node;

// Lets a record be read from an array as well as from an object, its items matched to the field
// table by position.
constexpr json_strict::RecordOptions kRecord{.allow_array_form = true};

// Declared ahead of the templates below, which call read_into unqualified and for types such as
// std::string or bool would not find overloads defined later. The records also nest: AppState
// holds RepoEntry, which holds CleanRules.
Decoded<void> read_into(const Node& n, std::string& out);
Decoded<void> read_into(const Node& n, fs::path& out);
Decoded<void> read_into(const Node& n, OptText& out);
Decoded<void> read_into(const Node& n, bool& out);
Decoded<void> read_into(const Node& n, std::uint32_t& out);
Decoded<void> read_into(const Node& n, std::uint64_t& out);
Decoded<void> read_into(const Node& n, CleanGuardMode& out);
Decoded<void> read_into(const Node& n, CommandCategory& out);
Decoded<void> read_into(const Node& n, AliasTemplate& out);
Decoded<void> read_into(const Node& n, RepoCommand& out);
Decoded<void> read_into(const Node& n, RepoAppearance& out);
Decoded<void> read_into(const Node& n, WorktreeAppearance& out);
Decoded<void> read_into(const Node& n, CleanRules& out);
Decoded<void> read_into(const Node& n, RepoEntry& out);
Decoded<void> read_into(const Node& n, RepoRecent& out);
Decoded<void> read_into(const Node& n, WorkflowsState& out);
Decoded<void> read_into(const Node& n, RepoMode& out);
Decoded<void> read_into(const Node& n, RepoModesState& out);
Decoded<void> read_into(const Node& n, ConfiguratorsState& out);
Decoded<void> read_into(const Node& n, AppState& out);
template <class T>
Decoded<void> read_into(const Node& n, std::vector<T>& out);
template <class V>
Decoded<void> read_into(const Node& n, OrderedMap<V>& out);

// Ties a key to the variable that receives it; T picks the read_into overload. The lambda holds a
// reference, so the field must not outlive `out`, which holds for the tables below as they are
// local to the function that fills `out`.
template <class T>
Field f(std::string_view key, T& out, bool required = false) {
  return Field{key, required, [&out](const Node& n) { return read_into(n, out); }};
}

// Moves a decoded value into `out` by an explicit conversion, which lets one string reader fill a
// std::string, a path or an optional text. On an error `out` keeps its old value.
template <class T, class V>
Decoded<void> assign(Decoded<V> v, T& out) {
  if (!v) return std::unexpected(std::move(v.error()));
  out = T(std::move(*v));
  return {};
}

Decoded<void> read_into(const Node& n, std::string& out) { return assign(json_strict::read_string(n), out); }
Decoded<void> read_into(const Node& n, fs::path& out) { return assign(json_strict::read_string(n), out); }
Decoded<void> read_into(const Node& n, bool& out) { return assign(json_strict::read_bool(n), out); }
Decoded<void> read_into(const Node& n, std::uint32_t& out) { return assign(json_strict::read_u32(n), out); }
Decoded<void> read_into(const Node& n, std::uint64_t& out) { return assign(json_strict::read_u64(n), out); }
Decoded<void> read_into(const Node& n, OptText& out) {
  // Null clears the text, while an absent key leaves the member as it was; in a fresh record both
  // end as nullopt.
  if (n.is_null()) {
    out.reset();
    return {};
  }
  return assign(json_strict::read_string(n), out);
}

Decoded<void> read_into(const Node& n, CleanGuardMode& out) {
  // The position in this list is cast to the enum, so the order has to match CleanGuardMode: index
  // 1, stop_if_throttled, becomes StopIfThrottled.
  static constexpr std::string_view names[] = {"keep_going", "stop_if_throttled"};
  auto i = json_strict::read_choice(n, names);
  if (!i) return std::unexpected(std::move(i.error()));
  out = static_cast<CleanGuardMode>(*i);
  return {};
}

Decoded<void> read_into(const Node& n, CommandCategory& out) {
  // Index 0 is cast to General and 1 to Debug. The names also have to agree with
  // command_category_name, or written text could not be read back.
  static constexpr std::string_view names[] = {"general", "debug"};
  auto i = json_strict::read_choice(n, names);
  if (!i) return std::unexpected(std::move(i.error()));
  out = static_cast<CommandCategory>(*i);
  return {};
}

template <class T>
Decoded<void> read_into(const Node& n, std::vector<T>& out) {
  if (!n.is_array()) return std::unexpected(json_strict::invalid_type(n, "a sequence"));
  // Elements are default-constructed first, so optional fields missing from an element keep the
  // defaults of its type. `out` is replaced only once all elements have been read; the first
  // failure returns its error and leaves `out` alone.
  std::vector<T> items(n.items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (auto r = read_into(n.items[i], items[i]); !r) return r;
  out = std::move(items);
  return {};
}

template <class V>
Decoded<void> read_into(const Node& n, OrderedMap<V>& out) {
  if (!n.is_object()) return std::unexpected(json_strict::invalid_type(n, "a map"));
  OrderedMap<V> map;
  // Entries follow the order of the node's members. A repeated key would replace the earlier value
  // and keep its place.
  for (const auto& [key, value] : n.members) {
    V v{};
    if (auto r = read_into(value, v); !r) return r;
    map.insert_or_assign(key, std::move(v));
  }
  out = std::move(map);
  return {};
}

// Accepts three forms: "x" gives the pattern x without a colour,
// {"pattern":"y","default_color":"red"} gives both, and ["z"] is read by position.
Decoded<void> read_into(const Node& n, AliasTemplate& out) {
  if (n.is_string()) {
    out = AliasTemplate{n.string, std::nullopt};
    return {};
  }
  AliasTemplate t;
  const Field fields[] = {f("pattern", t.pattern, true), f("default_color", t.default_color)};
  if ((n.is_object() || n.is_array()) && json_strict::read_record(n, "struct AliasTemplate", fields, kRecord)) {
    out = std::move(t);
    return {};
  }
  // The detailed error of the record reader is dropped: a missing pattern and a null node give
  // this same message, located at the whole node.
  return std::unexpected(json_strict::error_at(n, "data did not match any variant of untagged enum AliasTemplateInput"));
}

Decoded<void> read_into(const Node& n, RepoCommand& out) {
  // In the array form the order of the table is the order of the items: ["j","m","d","debug"] sets
  // id, name, command and category. The fields write straight into `out`, so after an error it may
  // be partly filled; the vector reader discards such an element.
  const Field fields[] = {f("id", out.id, true), f("name", out.name, true), f("command", out.command, true),
                          f("category", out.category)};
  return json_strict::read_record(n, "struct RepoCommand", fields, kRecord);
}

Decoded<void> read_into(const Node& n, RepoAppearance& out) {
  const Field fields[] = {f("letters", out.letters), f("color", out.color), f("text_color", out.text_color),
                          f("fill", out.fill)};
  return json_strict::read_record(n, "struct RepoAppearance", fields, kRecord);
}

Decoded<void> read_into(const Node& n, WorktreeAppearance& out) {
  // Nothing is required here: {"color":"b"} reads as a colour with no title and no pr_url.
  const Field fields[] = {f("title", out.title), f("color", out.color), f("pr_url", out.pr_url)};
  return json_strict::read_record(n, "struct WorktreeAppearance", fields, kRecord);
}

Decoded<void> read_into(const Node& n, CleanRules& out) {
  const Field fields[] = {f("always_delete", out.always_delete), f("never_touch", out.never_touch)};
  return json_strict::read_record(n, "struct CleanRules", fields, kRecord);
}

Decoded<void> read_into(const Node& n, RepoEntry& out) {
  // The array form has sixteen positions, so inserting a field in the middle would change the
  // meaning of existing arrays. An array may stop early once name and path are given: ["a","/p"]
  // leaves the other fourteen at their defaults.
  const Field fields[] = {f("name", out.name, true),
                          f("path", out.path, true),
                          f("enabled", out.enabled),
                          f("base_branch_favorites", out.base_branch_favorites),
                          f("worktree_alias_templates", out.worktree_alias_templates),
                          f("worktree_order", out.worktree_order),
                          f("worktree_appearance", out.worktree_appearance),
                          f("commands", out.commands),
                          f("hidden_builtins", out.hidden_builtins),
                          f("hidden_builtin_favorites", out.hidden_builtin_favorites),
                          f("custom_excludes", out.custom_excludes),
                          f("hidden_builtin_excludes", out.hidden_builtin_excludes),
                          f("collapsed", out.collapsed),
                          f("clean_rules", out.clean_rules),
                          f("appearance", out.appearance),
                          f("previous_paths", out.previous_paths)};
  return json_strict::read_record(n, "struct RepoEntry", fields, kRecord);
}

Decoded<void> read_into(const Node& n, RepoRecent& out) {
  const Field fields[] = {f("last_template", out.last_template), f("last_branch_base", out.last_branch_base)};
  return json_strict::read_record(n, "struct RepoRecent", fields, kRecord);
}

Decoded<void> read_into(const Node& n, WorkflowsState& out) {
  const Field fields[] = {f("appearance", out.appearance), f("order", out.order), f("last_type_id", out.last_type_id),
                          f("last_pull_strategy", out.last_pull_strategy)};
  return json_strict::read_record(n, "struct WorkflowsState", fields, kRecord);
}

Decoded<void> read_into(const Node& n, RepoMode& out) {
  const Field fields[] = {f("id", out.id, true), f("name", out.name, true), f("repos", out.repos)};
  return json_strict::read_record(n, "struct RepoMode", fields, kRecord);
}

Decoded<void> read_into(const Node& n, RepoModesState& out) {
  const Field fields[] = {f("modes", out.modes), f("active_id", out.active_id)};
  return json_strict::read_record(n, "struct RepoModesState", fields, kRecord);
}

Decoded<void> read_into(const Node& n, ConfiguratorsState& out) {
  // For the nested map the map reader calls itself: the outer pass takes the ids, the inner one
  // the remembered texts.
  const Field fields[] = {f("remembered_inputs", out.remembered_inputs), f("credentials_files", out.credentials_files)};
  return json_strict::read_record(n, "struct ConfiguratorsState", fields, kRecord);
}

Decoded<void> read_into(const Node& n, AppState& out) {
  // Only schema_version is required. Other missing keys keep the member initializers of AppState,
  // such as 8 for clean_parallel_deletes. Numbers are checked against their integer type only, so
  // 99 is taken as it stands. By position, [1, 9, "/root"] sets schema_version, revision and root.
  const Field fields[] = {f("schema_version", out.schema_version, true),
                          f("revision", out.revision),
                          f("root", out.root),
                          f("repos", out.repos),
                          f("recent", out.recent),
                          f("reveal_worktree_in_explorer", out.reveal_worktree_in_explorer),
                          f("locale", out.locale),
                          f("tour_seen", out.tour_seen),
                          f("default_ide", out.default_ide),
                          f("tortoisegit_path", out.tortoisegit_path),
                          f("pre_trust_claude_workspace", out.pre_trust_claude_workspace),
                          f("policy_overrides_enabled", out.policy_overrides_enabled),
                          f("clean_guard_mode", out.clean_guard_mode),
                          f("clean_stall_timeout_min", out.clean_stall_timeout_min),
                          f("clean_parallel_deletes", out.clean_parallel_deletes),
                          f("configurators", out.configurators),
                          f("workflows", out.workflows),
                          f("repo_modes", out.repo_modes),
                          f("config_packs_migration_seen", out.config_packs_migration_seen)};
  return json_strict::read_record(n, "struct AppState", fields, kRecord);
}

}  // namespace

// Writes the object form even for a template that was read from a plain string, so the text may
// differ in form from what was read.
nlohmann::ordered_json alias_templates_to_json(const std::vector<AliasTemplate>& templates) {
  OJ arr = OJ::array();
  for (const AliasTemplate& t : templates) {
    OJ o = OJ::object();
    o["pattern"] = t.pattern;
    o["default_color"] = Writer::opt(t.default_color);
    arr.push_back(std::move(o));
  }
  return arr;
}

nlohmann::ordered_json worktree_appearance_to_json(const OrderedMap<WorktreeAppearance>& appearance) {
  OJ map = OJ::object();
  for (const auto& [key, a] : appearance) {
    OJ o = OJ::object();
    o["title"] = Writer::opt(a.title);
    o["color"] = Writer::opt(a.color);
    if (a.pr_url) o["pr_url"] = *a.pr_url;
    map[key] = std::move(o);
  }
  return map;
}

nlohmann::ordered_json repo_commands_to_json(const std::vector<RepoCommand>& commands) {
  OJ arr = OJ::array();
  for (const RepoCommand& c : commands) {
    OJ cmd = OJ::object();
    cmd["id"] = c.id;
    cmd["name"] = c.name;
    cmd["command"] = c.command;
    cmd["category"] = std::string(command_category_name(c.category));
    arr.push_back(std::move(cmd));
  }
  return arr;
}

std::expected<void, std::string> serialize_repo_commands(std::string& out, const std::vector<RepoCommand>& commands) {
  try {
    // dump() finishes or throws before anything is appended, so on failure `out` keeps its earlier
    // text.
    out += repo_commands_to_json(commands).dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

nlohmann::ordered_json repo_appearance_to_json(const RepoAppearance& a) {
  OJ o = OJ::object();
  o["letters"] = Writer::opt(a.letters);
  o["color"] = Writer::opt(a.color);
  o["text_color"] = Writer::opt(a.text_color);
  o["fill"] = Writer::opt(a.fill);
  return o;
}

std::expected<std::string, std::string> app_state_to_json(const AppState& state) {
  Writer w;
  OJ value = w.app_state(state);
  // Checked before the dump, which could succeed with null in place of the path.
  if (w.bad_path) return std::unexpected(std::string(errors::kInvalidPathUtf8));
  // Texts other than paths get their UTF-8 check in dump(), which throws on a bad one; the
  // library's message then becomes the error.
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<AppState, std::string> app_state_from_json(const nlohmann::json& value) {
  // This step can already fail, as when the value is nested too deeply, even under a key that the
  // record would ignore.
  auto node = json_strict::from_value(value);
  if (!node) return std::unexpected(node.error().with_position());
  AppState out;
  // `out` starts with the defaults and may be partly filled on failure, but then only the error is
  // returned.
  if (auto r = read_into(*node, out); !r) return std::unexpected(r.error().with_position());
  return out;
}

}  // namespace state
