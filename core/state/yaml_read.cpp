#include "core/state/yaml_read.h"

#include <array>
#include <bitset>
#include <initializer_list>
#include <limits>

#include "core/errors.h"

namespace state {

namespace {

namespace fs = std::filesystem;
using yaml_doc::Kind;
using yaml_doc::Node;

struct Failure {
  std::string message;
};

// Where a value sits in the document, for messages: repos[2].worktree_appearance.main
struct At {
  const At* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  bool is_index = false;
};

void append_path(const At* at, std::string& out) {
  if (!at) return;
  append_path(at->parent, out);
  if (at->is_index) {
    out += '[';
    out += std::to_string(at->index);
    out += ']';
  } else {
    if (at->parent) out += '.';
    out += at->key;
  }
}

std::string describe(const Node& n) {
  switch (n.kind) {
    case Kind::Mapping: return "map";
    case Kind::Sequence: return "sequence";
    case Kind::Empty: return "unit value";
    case Kind::Scalar: break;
  }
  if (n.is_plain_untagged()) {
    switch (yaml_doc::classify_plain(n.value)) {
      case yaml_doc::PlainForm::Null: return "unit value";
      case yaml_doc::PlainForm::Bool: {
        bool v = false;
        yaml_doc::is_bool_word(n.value, &v);
        return v ? "boolean `true`" : "boolean `false`";
      }
      case yaml_doc::PlainForm::Int: return "integer `" + n.value + "`";
      case yaml_doc::PlainForm::Float: return "floating point `" + n.value + "`";
      default: break;
    }
  }
  return "string " + errors::quoted(n.value);
}

enum class UnsignedParse { Ok, NotNumber, TooLarge };

UnsignedParse parse_unsigned(std::string_view s, std::uint64_t max, std::uint64_t& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    radix = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    return UnsignedParse::NotNumber;
  }
  if (s.empty()) return UnsignedParse::NotNumber;
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
    else return UnsignedParse::NotNumber;
    if (d >= radix) return UnsignedParse::NotNumber;
    if (v > (max - d) / radix) overflow = true;
    else v = v * radix + d;
  }
  if (overflow) return UnsignedParse::TooLarge;
  out = v;
  return UnsignedParse::Ok;
}

class Reader {
 public:
  explicit Reader(const ReadLimits& limits) : limits_(limits) {}

  [[noreturn]] void fail(const Node& n, const At* at, std::string_view msg) {
    std::string out;
    if (at) {
      append_path(at, out);
      out += ": ";
    }
    out += msg;
    out += " at line " + std::to_string(n.mark.line) + " column " + std::to_string(n.mark.column);
    throw Failure{std::move(out)};
  }
  [[noreturn]] void invalid_type(const Node& n, const At* at, std::string_view expected) {
    fail(n, at, "invalid type: " + describe(n) + ", expected " + std::string(expected));
  }

  // Counts every value read, so that aliases cannot make a small text expand without bound.
  void visit(const Node& n, const At* at) {
    if (++visits_ > limits_.max_values) fail(n, at, "repetition limit exceeded");
  }
  const std::string& copied(const Node& n, const At* at, const std::string& text) {
    bytes_ += text.size();
    if (bytes_ > limits_.max_bytes) fail(n, at, "repetition limit exceeded");
    return text;
  }

  class Nested {
   public:
    Nested(Reader& r, const Node& n, const At* at) : r_(r) {
      if (++r_.depth_ > yaml_doc::kMaxDepth) r_.fail(n, at, "recursion limit exceeded");
    }
    ~Nested() { --r_.depth_; }

   private:
    Reader& r_;
  };

  std::string text(const Node& n, const At* at) {
    visit(n, at);
    if (n.kind != Kind::Scalar) invalid_type(n, at, "a string");
    return copied(n, at, n.value);
  }

  fs::path path(const Node& n, const At* at) { return fs::path(text(n, at)); }

  OptText opt_text(const Node& n, const At* at) {
    visit(n, at);
    if (n.kind != Kind::Scalar) invalid_type(n, at, "a string");
    if (n.tag == yaml_doc::kTagNull || (n.is_plain_untagged() && yaml_doc::is_null_word(n.value))) return std::nullopt;
    return copied(n, at, n.value);
  }

  bool boolean(const Node& n, const At* at) {
    visit(n, at);
    bool v = false;
    if (n.kind == Kind::Scalar && (n.is_plain_untagged() || n.tag == yaml_doc::kTagBool) &&
        yaml_doc::is_bool_word(n.value, &v))
      return v;
    invalid_type(n, at, "a boolean");
  }

  std::uint64_t unsigned_int(const Node& n, const At* at, bool wide) {
    visit(n, at);
    const std::string_view width = wide ? "u64" : "u32";
    if (n.kind == Kind::Scalar && (n.is_plain_untagged() || n.tag == yaml_doc::kTagInt)) {
      std::uint64_t v = 0;
      const std::uint64_t max = wide ? std::numeric_limits<std::uint64_t>::max() : std::numeric_limits<std::uint32_t>::max();
      switch (parse_unsigned(n.value, max, v)) {
        case UnsignedParse::Ok: return v;
        case UnsignedParse::TooLarge:
          fail(n, at, "invalid value: integer `" + n.value + "`, expected " + std::string(width));
        case UnsignedParse::NotNumber: break;
      }
    }
    invalid_type(n, at, width);
  }
  std::uint32_t u32(const Node& n, const At* at) { return static_cast<std::uint32_t>(unsigned_int(n, at, false)); }

  template <class F>
  void list(const Node& n, const At* at, F&& element) {
    visit(n, at);
    if (n.is_empty_value()) return;
    if (n.kind != Kind::Sequence) invalid_type(n, at, "a sequence");
    Nested guard(*this, n, at);
    for (std::size_t i = 0; i < n.items.size(); ++i) {
      const At here{at, {}, i, true};
      element(*n.items[i], &here);
    }
  }

  Texts texts(const Node& n, const At* at) {
    Texts out;
    list(n, at, [&](const Node& e, const At* a) { out.push_back(text(e, a)); });
    return out;
  }

  template <class V, class F>
  OrderedMap<V> map(const Node& n, const At* at, F&& value) {
    OrderedMap<V> out;
    visit(n, at);
    if (n.is_empty_value()) return out;
    if (n.kind != Kind::Mapping) invalid_type(n, at, "a map");
    Nested guard(*this, n, at);
    for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) {
      const Node& k = *n.items[i];
      if (k.kind != Kind::Scalar) invalid_type(k, at, "a string");
      const At here{at, k.value};
      out.insert_or_assign(copied(k, at, k.value), value(*n.items[i + 1], &here));
    }
    return out;
  }

  // Reads a record: `keys` in field order, `required` the indexes of required keys in the order
  // their absence is reported; `field(index, value, at)` reads one known key.
  template <std::size_t N, class F>
  void record(const Node& n, const At* at, std::string_view name, const std::array<std::string_view, N>& keys,
              std::initializer_list<std::size_t> required, F&& field) {
    visit(n, at);
    std::bitset<N> seen;
    if (!n.is_empty_value()) {
      if (n.kind != Kind::Mapping) invalid_type(n, at, "struct " + std::string(name));
      Nested guard(*this, n, at);
      for (std::size_t i = 0; i + 1 < n.items.size(); i += 2) {
        const Node& k = *n.items[i];
        if (k.kind != Kind::Scalar) invalid_type(k, at, "field identifier");
        std::size_t idx = N;
        for (std::size_t j = 0; j < N; ++j)
          if (keys[j] == k.value) {
            idx = j;
            break;
          }
        if (idx == N) continue;
        if (seen[idx]) fail(k, at, "duplicate field `" + k.value + "`");
        seen[idx] = true;
        const At here{at, keys[idx]};
        field(idx, *n.items[i + 1], &here);
      }
    }
    for (std::size_t r : required)
      if (!seen[r]) fail(n, at, "missing field `" + std::string(keys[r]) + "`");
  }

  template <class E>
  E choice(const Node& n, const At* at, std::string_view type_name, std::optional<E> (*from_name)(std::string_view),
           std::string_view expected) {
    visit(n, at);
    if (n.kind != Kind::Scalar) invalid_type(n, at, "enum " + std::string(type_name));
    if (auto v = from_name(n.value)) return *v;
    fail(n, at, "unknown variant `" + n.value + "`, expected " + std::string(expected));
  }

  CleanGuardMode clean_guard_mode(const Node& n, const At* at) {
    return choice<CleanGuardMode>(n, at, "CleanGuardMode", clean_guard_mode_from_name,
                                  "`keep_going` or `stop_if_throttled`");
  }

  WorktreeAppearance worktree_appearance(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 3> keys{"title", "color", "pr_url"};
    WorktreeAppearance out;
    record(n, at, "WorktreeAppearance", keys, {}, [&](std::size_t i, const Node& v, const At* a) {
      (i == 0 ? out.title : i == 1 ? out.color : out.pr_url) = opt_text(v, a);
    });
    return out;
  }

  RepoAppearance repo_appearance(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 4> keys{"letters", "color", "text_color", "fill"};
    RepoAppearance out;
    OptText* fields[] = {&out.letters, &out.color, &out.text_color, &out.fill};
    record(n, at, "RepoAppearance", keys, {}, [&](std::size_t i, const Node& v, const At* a) { *fields[i] = opt_text(v, a); });
    return out;
  }

  CleanRules clean_rules(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 2> keys{"always_delete", "never_touch"};
    CleanRules out;
    record(n, at, "CleanRules", keys, {}, [&](std::size_t i, const Node& v, const At* a) {
      (i == 0 ? out.always_delete : out.never_touch) = texts(v, a);
    });
    return out;
  }

  RepoCommand repo_command(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 4> keys{"id", "name", "command", "category"};
    RepoCommand out;
    record(n, at, "RepoCommand", keys, {0, 1, 2}, [&](std::size_t i, const Node& v, const At* a) {
      switch (i) {
        case 0: out.id = text(v, a); break;
        case 1: out.name = text(v, a); break;
        case 2: out.command = text(v, a); break;
        default:
          out.category =
              choice<CommandCategory>(v, a, "CommandCategory", command_category_from_name, "`general` or `debug`");
      }
    });
    return out;
  }

  // A bare text, a mapping {pattern, default_color} or a list [pattern, default_color?].
  AliasTemplate alias_template(const Node& n, const At* at) {
    visit(n, at);
    if (n.kind == Kind::Scalar) return AliasTemplate{copied(n, at, n.value), std::nullopt};
    try {
      if (n.kind == Kind::Mapping) {
        static constexpr std::array<std::string_view, 2> keys{"pattern", "default_color"};
        AliasTemplate out;
        record(n, at, "AliasTemplate", keys, {0}, [&](std::size_t i, const Node& v, const At* a) {
          if (i == 0) out.pattern = text(v, a);
          else out.default_color = opt_text(v, a);
        });
        return out;
      }
      if (n.kind == Kind::Sequence && (n.items.size() == 1 || n.items.size() == 2)) {
        Nested guard(*this, n, at);
        AliasTemplate out{text(*n.items[0], at), std::nullopt};
        if (n.items.size() == 2) out.default_color = opt_text(*n.items[1], at);
        return out;
      }
    } catch (const Failure&) {
    }
    fail(n, at, "data did not match any variant of untagged enum AliasTemplateInput");
  }

  RepoEntry repo_entry(const Node& n, const At* at) {
    static constexpr std::array<std::string_view, 16> keys{
        "name",           "path",          "enabled",          "base_branch_favorites", "worktree_alias_templates",
        "worktree_order", "worktree_appearance", "commands",   "hidden_builtins",       "hidden_builtin_favorites",
        "custom_excludes", "hidden_builtin_excludes", "collapsed", "clean_rules",       "appearance",
        "previous_paths"};
    RepoEntry out;
    record(n, at, "RepoEntry", keys, {0, 1}, [&](std::size_t i, const Node& v, const At* a) {
      switch (i) {
        case 0: out.name = text(v, a); break;
        case 1: out.path = path(v, a); break;
        case 2: out.enabled = boolean(v, a); break;
        case 3: out.base_branch_favorites = texts(v, a); break;
        case 4:
          out.worktree_alias_templates.clear();
          list(v, a, [&](const Node& e, const At* ea) { out.worktree_alias_templates.push_back(alias_template(e, ea)); });
          break;
        case 5: out.worktree_order = texts(v, a); break;
        case 6:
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
        out.remembered_inputs = map<OrderedMap<std::string>>(v, a, [&](const Node& e, const At* ea) {
          return map<std::string>(e, ea, [&](const Node& t, const At* ta) { return text(t, ta); });
        });
      } else {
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
    record(n, at, "AppState", keys, {0}, [&](std::size_t i, const Node& v, const At* a) {
      switch (i) {
        case 0: out.schema_version = u32(v, a); break;
        case 1: out.revision = unsigned_int(v, a, true); break;
        case 2: out.root = path(v, a); break;
        case 3:
          out.repos.clear();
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

 private:
  ReadLimits limits_;
  std::size_t visits_ = 0;
  std::size_t bytes_ = 0;
  std::size_t depth_ = 0;
};

template <class T, class F>
YamlRead<T> run(const Node& node, const ReadLimits& limits, F&& read) {
  Reader reader(limits);
  try {
    return read(reader, node);
  } catch (const Failure& f) {
    return std::unexpected(f.message);
  }
}

}  // namespace

ReadLimits ReadLimits::for_document(const yaml_doc::Document& doc) {
  return ReadLimits{.max_values = 2 * doc.node_count() + 10'000, .max_bytes = 2 * doc.text_size() + (std::size_t{1} << 20)};
}

YamlRead<AppState> deapp_state_to_yaml(const Node& node, const ReadLimits& limits) {
  return run<AppState>(node, limits, [](Reader& r, const Node& n) { return r.app_state(n, nullptr); });
}
YamlRead<RepoEntry> deserialize_repo_entry(const Node& node, const ReadLimits& limits) {
  return run<RepoEntry>(node, limits, [](Reader& r, const Node& n) { return r.repo_entry(n, nullptr); });
}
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
YamlRead<CleanGuardMode> deserialize_clean_guard_mode(const Node& node, const ReadLimits& limits) {
  return run<CleanGuardMode>(node, limits, [](Reader& r, const Node& n) { return r.clean_guard_mode(n, nullptr); });
}

}  // namespace state
