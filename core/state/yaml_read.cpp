/*
 * Turns nodes of a parsed YAML document into settings records, from the whole AppState down to one
 * entry or mode. An entry point hands its node to run, which makes a new Reader, calls the
 * matching method and turns a thrown Failure into error text. The record methods give record a key
 * table and a lambda; record calls the lambda with the index of a key it found, and the lambda
 * reads the value into a local result, often through another method. A key's position in its table
 * is thus what ties it to a field.
 */
#include "core/state/yaml_read.h"

#include <array>
#include <bitset>
#include <initializer_list>
#include <limits>

#include "core/errors.h"
#include "core/state/yaml_reader.h"

namespace state {

namespace {

namespace fs = std::filesystem;
using yaml_doc::Kind;
using yaml_doc::Node;
using yaml_reader::At;
using yaml_reader::Failure;

// Adds the settings records to the generic value readers of the base class. The object carries the
// running counts of one read, so it must not be reused: a second read would be charged for the
// values of the first.
class Reader : public yaml_reader::Reader {
 public:
  using yaml_reader::Reader::Reader;

  CleanGuardMode clean_guard_mode(const Node& n, const At* at) {
    // The accepted names are those clean_guard_mode_from_name knows. The quoted list only goes
    // into the failure message, so a new mode has to be added in both places.
    return choice<CleanGuardMode>(n, at, "CleanGuardMode", clean_guard_mode_from_name,
                                  "`keep_going` or `stop_if_throttled`");
  }

  WorktreeAppearance worktree_appearance(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 3> keys{"title", "color", "pr_url"};
    WorktreeAppearance out;
    // The index follows the key table: `color` arrives as 1 and lands in out.color. Reordering the
    // keys without this chain would swap fields.
    record(n, at, "WorktreeAppearance", keys, {}, [&](std::size_t i, const Node& v, const At* a) {
      (i == 0 ? out.title : i == 1 ? out.color : out.pr_url) = opt_text(v, a);
    });
    return out;
  }

  RepoAppearance repo_appearance(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 4> keys{"letters", "color", "text_color", "fill"};
    RepoAppearance out;
    // Pointers in the same order as keys, so fields[2] is out.text_color just as keys[2] is
    // `text_color`. Both lists have to change together.
    OptText* fields[] = {&out.letters, &out.color, &out.text_color, &out.fill};
    record(n, at, "RepoAppearance", keys, {}, [&](std::size_t i, const Node& v, const At* a) { *fields[i] = opt_text(v, a); });
    return out;
  }

  CleanRules clean_rules(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 2> keys{"always_delete", "never_touch"};
    CleanRules out;
    // An absent key leaves its list at the default, while a key with an empty value assigns an
    // empty list.
    record(n, at, "CleanRules", keys, {}, [&](std::size_t i, const Node& v, const At* a) {
      (i == 0 ? out.always_delete : out.never_touch) = texts(v, a);
    });
    return out;
  }

  // A bare text, a mapping {pattern, default_color} or a list [pattern, default_color?].
  AliasTemplate alias_template(const Node& n, const At* at) {
    visit(n, at);
    // Any scalar is taken as the pattern, even a null word, and the colour stays unset. This is
    // outside the try, so a limit reached here keeps its own message.
    if (n.kind == Kind::Scalar) return AliasTemplate{copied(n, at, n.value), std::nullopt};
    // A failure inside either form is dropped and replaced by the single message at the end. Thus
    // `{default_color: red}` reports that no variant matched, not that `pattern` is missing, and a
    // limit reached in here is reported the same way.
    try {
      if (n.kind == Kind::Mapping) {
        static constexpr std::array<std::string_view, 2> keys{"pattern", "default_color"};
        AliasTemplate out;
        // record visits the node again, so the mapping form counts as two values before its fields
        // are counted.
        record(n, at, "AliasTemplate", keys, {0}, [&](std::size_t i, const Node& v, const At* a) {
          if (i == 0) out.pattern = text(v, a);
          else out.default_color = opt_text(v, a);
        });
        return out;
      }
      // [a] sets only the pattern and [a, b] the colour too; an empty list or one of three items
      // goes on to the failure below.
      if (n.kind == Kind::Sequence && (n.items.size() == 1 || n.items.size() == 2)) {
        // The items are read directly and not through list, so the nesting level has to be taken
        // here. They also pass `at` without an index, which no message shows because failures in
        // this block are replaced.
        Nested guard(*this, n, at);
        AliasTemplate out{text(*n.items[0], at), std::nullopt};
        if (n.items.size() == 2) out.default_color = opt_text(*n.items[1], at);
        return out;
      }
    } catch (const Failure&) {
    }
    // Reached by a wrong shape as well as by a caught failure. fail does not return, so no value
    // is needed after it.
    fail(n, at, "data did not match any variant of untagged enum AliasTemplateInput");
  }

  RepoEntry repo_entry(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 16> keys{
        "name",           "path",          "enabled",          "base_branch_favorites", "worktree_alias_templates",
        "worktree_order", "worktree_appearance", "commands",   "hidden_builtins",       "hidden_builtin_favorites",
        "custom_excludes", "hidden_builtin_excludes", "collapsed", "clean_rules",       "appearance",
        "previous_paths"};
    RepoEntry out;
    // Indexes 0 and 1 make `name` and `path` required; when both are missing, `name` is the one
    // reported.
    record(n, at, "RepoEntry", keys, {0, 1}, [&](std::size_t i, const Node& v, const At* a) {
      // The case numbers are positions in keys. A key inserted in the middle shifts all later
      // cases, and one appended without its own case would be read as `previous_paths` by the
      // default branch.
      switch (i) {
        case 0: out.name = text(v, a); break;
        case 1: out.path = path(v, a); break;
        case 2: out.enabled = boolean(v, a); break;
        case 3: out.base_branch_favorites = texts(v, a); break;
        case 4:
          // The lambda appends, so the default content has to go first for the document's list to
          // replace it.
          out.worktree_alias_templates.clear();
          list(v, a, [&](const Node& e, const At* ea) { out.worktree_alias_templates.push_back(alias_template(e, ea)); });
          break;
        case 5: out.worktree_order = texts(v, a); break;
        case 6:
          // map returns a new container, so the assignment replaces the default as a whole and no
          // clear is needed.
          out.worktree_appearance = map<WorktreeAppearance>(
              v, a, [&](const Node& e, const At* ea) { return worktree_appearance(e, ea); });
          break;
        case 7:
          out.commands.clear();
          list(v, a, [&](const Node& e, const At* ea) { out.commands.push_back(repo_command(e, ea)); });
          break;
        case 8: out.hidden_builtins = texts(v, a); break;
        case 9: out.hidden_builtin_favorites = texts(v, a); break;
        case 10: out.custom_excludes = texts(v, a); break;
        case 11: out.hidden_builtin_excludes = texts(v, a); break;
        case 12: out.collapsed = boolean(v, a); break;
        case 13: out.clean_rules = clean_rules(v, a); break;
        case 14: out.appearance = repo_appearance(v, a); break;
        default:
          out.previous_paths.clear();
          list(v, a, [&](const Node& e, const At* ea) { out.previous_paths.push_back(path(e, ea)); });
      }
    });
    return out;
  }

  RepoRecent repo_recent(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 2> keys{"last_template", "last_branch_base"};
    RepoRecent out;
    // A null word unsets the field, while an absent key keeps the default.
    record(n, at, "RepoRecent", keys, {}, [&](std::size_t i, const Node& v, const At* a) {
      (i == 0 ? out.last_template : out.last_branch_base) = opt_text(v, a);
    });
    return out;
  }

  WorkflowsState workflows_state(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 4> keys{"appearance", "order", "last_type_id", "last_pull_strategy"};
    WorkflowsState out;
    record(n, at, "WorkflowsState", keys, {}, [&](std::size_t i, const Node& v, const At* a) {
      switch (i) {
        case 0:
          // The map key becomes part of the place in messages, as in
          // `workflows.appearance.build.color`.
          out.appearance =
              map<WorktreeAppearance>(v, a, [&](const Node& e, const At* ea) { return worktree_appearance(e, ea); });
          break;
        case 1: out.order = texts(v, a); break;
        case 2: out.last_type_id = opt_text(v, a); break;
        default: out.last_pull_strategy = opt_text(v, a);
      }
    });
    return out;
  }

  RepoMode repo_mode(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 3> keys{"id", "name", "repos"};
    RepoMode out;
    // `repos` may be absent. Of the two required keys, a missing `id` is reported before a missing
    // `name`.
    record(n, at, "RepoMode", keys, {0, 1}, [&](std::size_t i, const Node& v, const At* a) {
      switch (i) {
        case 0: out.id = text(v, a); break;
        case 1: out.name = text(v, a); break;
        default: out.repos = texts(v, a);
      }
    });
    return out;
  }

  RepoModesState repo_modes_state(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 2> keys{"modes", "active_id"};
    RepoModesState out;
    record(n, at, "RepoModesState", keys, {}, [&](std::size_t i, const Node& v, const At* a) {
      if (i == 0) {
        out.modes.clear();
        list(v, a, [&](const Node& e, const At* ea) { out.modes.push_back(repo_mode(e, ea)); });
      } else {
        out.active_id = opt_text(v, a);
      }
    });
    return out;
  }

  ConfiguratorsState configurators_state(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 2> keys{"remembered_inputs", "credentials_files"};
    ConfiguratorsState out;
    record(n, at, "ConfiguratorsState", keys, {}, [&](std::size_t i, const Node& v, const At* a) {
      if (i == 0) {
        // A map of maps: the outer key selects an inner map of texts. Each level takes one nesting
        // step, and the keys of both levels count against the byte limit.
        out.remembered_inputs = map<OrderedMap<std::string>>(v, a, [&](const Node& e, const At* ea) {
          return map<std::string>(e, ea, [&](const Node& t, const At* ta) { return text(t, ta); });
        });
      } else {
        // The path is built from the scalar's text alone; the file system is not consulted.
        out.credentials_files = map<fs::path>(v, a, [&](const Node& e, const At* ea) { return path(e, ea); });
      }
    });
    return out;
  }

  AppState app_state(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 19> keys{
        "schema_version",     "revision",         "root",
        "repos",              "recent",           "reveal_worktree_in_explorer",
        "locale",             "tour_seen",        "default_ide",
        "tortoisegit_path",   "pre_trust_claude_workspace", "policy_overrides_enabled",
        "clean_guard_mode",   "clean_stall_timeout_min",    "clean_parallel_deletes",
        "configurators",      "workflows",        "repo_modes",
        "config_packs_migration_seen"};
    AppState out;
    // Only `schema_version` is required, so an empty document fails with that field missing, while
    // the other keys may all be absent.
    record(n, at, "AppState", keys, {0}, [&](std::size_t i, const Node& v, const At* a) {
      switch (i) {
        case 0: out.schema_version = u32(v, a); break;
        // The only 64-bit number here: 5000000000 is accepted as a revision, but for
        // `clean_parallel_deletes` it fails as too large for u32.
        case 1: out.revision = unsigned_int(v, a, true); break;
        case 2: out.root = path(v, a); break;
        case 3:
          out.repos.clear();
          // Each element gets its index in the place, so an entry without a path fails with
          // "repos[0]: missing field `path`".
          list(v, a, [&](const Node& e, const At* ea) { out.repos.push_back(repo_entry(e, ea)); });
          break;
        case 4:
          out.recent = map<RepoRecent>(v, a, [&](const Node& e, const At* ea) { return repo_recent(e, ea); });
          break;
        case 5: out.reveal_worktree_in_explorer = boolean(v, a); break;
        case 6: out.locale = text(v, a); break;
        case 7: out.tour_seen = boolean(v, a); break;
        case 8: out.default_ide = text(v, a); break;
        case 9: out.tortoisegit_path = text(v, a); break;
        case 10: out.pre_trust_claude_workspace = boolean(v, a); break;
        case 11: out.policy_overrides_enabled = boolean(v, a); break;
        case 12: out.clean_guard_mode = clean_guard_mode(v, a); break;
        case 13: out.clean_stall_timeout_min = u32(v, a); break;
        case 14: out.clean_parallel_deletes = u32(v, a); break;
        case 15: out.configurators = configurators_state(v, a); break;
        case 16: out.workflows = workflows_state(v, a); break;
        case 17: out.repo_modes = repo_modes_state(v, a); break;
        default: out.config_packs_migration_seen = boolean(v, a);
      }
    });
    return out;
  }

};

// Runs one read with fresh counters and is where a Failure stops. Other exceptions, such as a
// failed allocation, pass through to the caller.
template <class T, class F>
YamlRead<T> run(const Node& node, const ReadLimits& limits, F&& read) {
  Reader reader(limits);
  try {
    return read(reader, node);
  } catch (const Failure& f) {
    return std::unexpected(f.message + " at line " + std::to_string(f.mark.line) + " column " +
                           std::to_string(f.mark.column));
  }
}

}  // namespace

// The limits grow with the document: 100 nodes and 1000 bytes of text allow 10,200 values and
// 1,050,576 bytes. The fixed part keeps small documents with a few aliases readable.
ReadLimits ReadLimits::for_document(const yaml_doc::Document& doc) {
  return ReadLimits{.max_values = 2 * doc.node_count() + 10'000, .max_bytes = 2 * doc.text_size() + (std::size_t{1} << 20)};
}

// Builds an AppState from the node; nothing is written. The null place marks the top level, so
// messages about the root itself carry no prefix.
YamlRead<AppState> deapp_state_to_yaml(const Node& node, const ReadLimits& limits) {
  return run<AppState>(node, limits, [](Reader& r, const Node& n) { return r.app_state(n, nullptr); });
}
// Reads one entry on its own under the same rules as inside AppState, but places in messages start
// at the entry: `clean_rules` and not `repos[0].clean_rules`.
YamlRead<RepoEntry> deserialize_repo_entry(const Node& node, const ReadLimits& limits) {
  return run<RepoEntry>(node, limits, [](Reader& r, const Node& n) { return r.repo_entry(n, nullptr); });
}
// The method comes from the base class, and it is the same one that reads the `commands` of a repo
// entry.
YamlRead<RepoCommand> deserialize_repo_command(const Node& node, const ReadLimits& limits) {
  return run<RepoCommand>(node, limits, [](Reader& r, const Node& n) { return r.repo_command(n, nullptr); });
}
YamlRead<RepoRecent> deserialize_repo_recent(const Node& node, const ReadLimits& limits) {
  return run<RepoRecent>(node, limits, [](Reader& r, const Node& n) { return r.repo_recent(n, nullptr); });
}
YamlRead<WorkflowsState> deserialize_workflows_state(const Node& node, const ReadLimits& limits) {
  return run<WorkflowsState>(node, limits, [](Reader& r, const Node& n) { return r.workflows_state(n, nullptr); });
}
YamlRead<RepoModesState> deserialize_repo_modes_state(const Node& node, const ReadLimits& limits) {
  return run<RepoModesState>(node, limits, [](Reader& r, const Node& n) { return r.repo_modes_state(n, nullptr); });
}
YamlRead<RepoMode> deserialize_repo_mode(const Node& node, const ReadLimits& limits) {
  return run<RepoMode>(node, limits, [](Reader& r, const Node& n) { return r.repo_mode(n, nullptr); });
}
YamlRead<ConfiguratorsState> deserialize_configurators_state(const Node& node, const ReadLimits& limits) {
  return run<ConfiguratorsState>(node, limits, [](Reader& r, const Node& n) { return r.configurators_state(n, nullptr); });
}
// Expects a bare scalar and not a record, so an empty mapping or a list fails as an invalid type.
YamlRead<CleanGuardMode> deserialize_clean_guard_mode(const Node& node, const ReadLimits& limits) {
  return run<CleanGuardMode>(node, limits, [](Reader& r, const Node& n) { return r.clean_guard_mode(n, nullptr); });
}

}  // namespace state
