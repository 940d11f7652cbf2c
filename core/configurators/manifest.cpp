#include "core/configurators/manifest.h"

#include <array>
#include <unordered_set>

#include "core/json/fields.h"
#include "core/json/write.h"

namespace configurators {

namespace js = json_strict;
using js::Decoded;
using js::Node;

namespace {

constexpr std::array<std::string_view, 2> kKindTags = {"apply", "guided"};
constexpr std::array<std::string_view, 3> kStepTags = {"template", "copy", "script"};
constexpr std::array<std::string_view, 2> kCheckTags = {"exe_on_path", "command_ok"};
constexpr std::array<std::string_view, 5> kInputTags = {"text", "file", "folder", "select", "boolean"};
constexpr std::array<std::string_view, 2> kCredentialTags = {"string", "file"};
constexpr std::array<std::string_view, 3> kContextKeys = {"builtin", "script", "label"};

// ---- reading ----

struct ObjectRules {
  std::string_view expecting;                          // "struct DetectSpec"
  std::span<const std::string_view> closed_keys = {};  // non-empty: any other key is an error
};

// The members of one object read as fields: any key twice fails, undeclared keys are skipped (or
// refused for a closed object), then the first missing required field fails.
Decoded<void> read_members(const Node& node, const ObjectRules& rules, std::span<const js::Field> fields) {
  if (!node.is_object()) return std::unexpected(js::invalid_type(node, rules.expecting));
  std::unordered_set<std::string_view> keys;
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, value] : node.members) {
    if (!keys.insert(key).second) return std::unexpected(js::duplicate_field(value, key));
    bool declared = false;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      declared = true;
      seen[i] = true;
      if (auto r = fields[i].read(value); !r) return r;
      break;
    }
    if (!declared && !rules.closed_keys.empty()) {
      return std::unexpected(js::error_at(
          value, "unknown field `" + key + "`, expected " + js::expected_list(rules.closed_keys)));
    }
  }
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].required && !seen[i]) return std::unexpected(js::missing_field(node, fields[i].key));
  return {};
}

// First pass of a tagged object: the tag, read where it stands, and the other members in order.
struct Tagged {
  size_t variant = 0;
  Node rest;  // an object holding every member but "type"
};

Decoded<Tagged> read_tag(const Node& node, std::string_view expecting, std::span<const std::string_view> tags) {
  if (!node.is_object()) return std::unexpected(js::invalid_type(node, expecting));
  Tagged t;
  t.rest.type = Node::Type::Object;
  t.rest.line = node.line;
  t.rest.column = node.column;
  t.rest.end_line = node.end_line;
  t.rest.end_column = node.end_column;
  bool have_tag = false;
  for (const auto& member : node.members) {
    if (member.first != "type") {
      t.rest.members.push_back(member);
      continue;
    }
    if (have_tag) return std::unexpected(js::duplicate_field(member.second, "type"));
    auto variant = js::read_unit_enum(member.second, tags);
    if (!variant) return std::unexpected(std::move(variant.error()));
    t.variant = *variant;
    have_tag = true;
  }
  if (!have_tag) return std::unexpected(js::missing_field(node, "type"));
  return t;
}

Decoded<std::string> read_text(const Node& n) { return js::read_string(n); }
Decoded<std::optional<std::string>> read_opt_text(const Node& n) {
  return js::read_optional<std::string>(n, js::read_string);
}
Decoded<std::optional<bool>> read_opt_bool(const Node& n) { return js::read_optional<bool>(n, js::read_bool); }
Decoded<std::vector<std::string>> read_texts(const Node& n) { return js::read_array<std::string>(n, js::read_string); }

js::Field text(std::string_view key, std::string& out) { return js::field(key, true, out, read_text); }
js::Field opt_text(std::string_view key, std::optional<std::string>& out) {
  return js::field(key, false, out, read_opt_text);
}
js::Field texts(std::string_view key, std::vector<std::string>& out) { return js::field(key, false, out, read_texts); }
js::Field boolean(std::string_view key, bool& out) { return js::field(key, false, out, js::read_bool); }
js::Field opt_bool(std::string_view key, std::optional<bool>& out) { return js::field(key, false, out, read_opt_bool); }
template <class T, class Read>
js::Field list(std::string_view key, std::vector<T>& out, Read read) {
  return js::field(key, false, out, [read](const Node& n) { return js::read_array<T>(n, read); });
}

Decoded<SelectOption> read_option(const Node& n) {
  SelectOption o;
  const js::Field fields[] = {text("value", o.value), text("label", o.label)};
  if (auto r = read_members(n, {.expecting = "struct SelectOption"}, fields); !r) return std::unexpected(r.error());
  return o;
}

Decoded<InputSpec> read_input(const Node& n) {
  auto tagged = read_tag(n, "internally tagged enum InputSpec", kInputTags);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  const ObjectRules rules{.expecting = "internally tagged enum InputSpec"};
  InputSpec input;
  Decoded<void> r;
  switch (tagged->variant) {
    case 0: {
      TextInput& v = input.value.emplace<TextInput>();
      const js::Field f[] = {text("key", v.key), text("label", v.label), opt_text("default", v.default_value),
                             opt_text("pattern", v.pattern), opt_text("placeholder", v.placeholder)};
      r = read_members(tagged->rest, rules, f);
      break;
    }
    case 1: {
      FileInput& v = input.value.emplace<FileInput>();
      const js::Field f[] = {text("key", v.key), text("label", v.label), boolean("must_exist", v.must_exist),
                             texts("extensions", v.extensions), opt_text("default", v.default_value)};
      r = read_members(tagged->rest, rules, f);
      break;
    }
    case 2: {
      FolderInput& v = input.value.emplace<FolderInput>();
      const js::Field f[] = {text("key", v.key), text("label", v.label), boolean("must_exist", v.must_exist),
                             opt_text("default", v.default_value)};
      r = read_members(tagged->rest, rules, f);
      break;
    }
    case 3: {
      SelectInput& v = input.value.emplace<SelectInput>();
      const js::Field f[] = {
          text("key", v.key),
          text("label", v.label),
          js::field("options", false, v.options,
                    [](const Node& o) {
                      return js::read_optional<std::vector<SelectOption>>(
                          o, [](const Node& a) { return js::read_array<SelectOption>(a, read_option); });
                    }),
          opt_text("default", v.default_value),
          opt_text("options_script", v.options_script),
          opt_text("depends_on", v.depends_on),
          opt_text("help", v.help)};
      r = read_members(tagged->rest, rules, f);
      break;
    }
    default: {
      BooleanInput& v = input.value.emplace<BooleanInput>();
      const js::Field f[] = {text("key", v.key), text("label", v.label), boolean("default", v.default_value)};
      r = read_members(tagged->rest, rules, f);
      break;
    }
  }
  if (!r) return std::unexpected(std::move(r.error()));
  return input;
}

Decoded<CredentialSpec> read_credential(const Node& n) {
  auto tagged = read_tag(n, "internally tagged enum CredentialSpec", kCredentialTags);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  const ObjectRules rules{.expecting = "internally tagged enum CredentialSpec"};
  CredentialSpec credential;
  Decoded<void> r;
  if (tagged->variant == 0) {
    StringCredential& v = credential.value.emplace<StringCredential>();
    const js::Field f[] = {text("key", v.key), text("label", v.label), opt_text("help", v.help)};
    r = read_members(tagged->rest, rules, f);
  } else {
    FileCredential& v = credential.value.emplace<FileCredential>();
    const js::Field f[] = {text("key", v.key), text("label", v.label), text("name", v.name)};
    r = read_members(tagged->rest, rules, f);
  }
  if (!r) return std::unexpected(std::move(r.error()));
  return credential;
}

Decoded<CheckSpec> read_check(const Node& n) {
  auto tagged = read_tag(n, "internally tagged enum CheckSpec", kCheckTags);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  const ObjectRules rules{.expecting = "internally tagged enum CheckSpec"};
  CheckSpec check;
  Decoded<void> r;
  if (tagged->variant == 0) {
    ExeOnPathCheck& v = check.value.emplace<ExeOnPathCheck>();
    const js::Field f[] = {text("exe", v.exe), text("label", v.label)};
    r = read_members(tagged->rest, rules, f);
  } else {
    CommandOkCheck& v = check.value.emplace<CommandOkCheck>();
    const js::Field f[] = {text("command", v.command), texts("args", v.args), text("label", v.label)};
    r = read_members(tagged->rest, rules, f);
  }
  if (!r) return std::unexpected(std::move(r.error()));
  return check;
}

Decoded<StepSpec> read_step(const Node& n) {
  auto tagged = read_tag(n, "internally tagged enum StepSpec", kStepTags);
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  const ObjectRules rules{.expecting = "internally tagged enum StepSpec"};
  StepSpec step;
  step.type = static_cast<StepSpec::Type>(tagged->variant);
  Decoded<void> r;
  if (step.type != StepSpec::Type::Script) {
    FileStep& v = step.value.emplace<FileStep>();
    const js::Field f[] = {text("name", v.name), text("target", v.target), text("source", v.source),
                           text("dest", v.dest)};
    r = read_members(tagged->rest, rules, f);
  } else {
    ScriptStep& v = step.value.emplace<ScriptStep>();
    const js::Field f[] = {text("name", v.name), text("script", v.script), texts("args", v.args),
                           boolean("elevated", v.elevated), opt_text("cleanup", v.cleanup)};
    r = read_members(tagged->rest, rules, f);
  }
  if (!r) return std::unexpected(std::move(r.error()));
  return step;
}

Decoded<DetectSpec> read_detect(const Node& n) {
  DetectSpec d;
  const js::Field f[] = {text("script", d.script), text("label", d.label), list("fallback", d.fallback, read_input)};
  if (auto r = read_members(n, {.expecting = "struct DetectSpec"}, f); !r) return std::unexpected(r.error());
  return d;
}

Decoded<ContextSource> read_context(const Node& n) {
  ContextSource c;
  const js::Field f[] = {opt_text("builtin", c.builtin), opt_text("script", c.script), opt_text("label", c.label)};
  if (auto r = read_members(n, {.expecting = "struct ContextSource", .closed_keys = kContextKeys}, f); !r)
    return std::unexpected(r.error());
  return c;
}

// A kind is a tag string (or the one-key map form of a unit variant); null, numbers, booleans and
// arrays are no value of it at all.
Decoded<ConfiguratorKind> read_kind(const Node& n) {
  if (!n.is_string() && !n.is_object()) return std::unexpected(js::error_at(n, "expected value"));
  auto v = js::read_choice(n, kKindTags);
  if (!v) return std::unexpected(std::move(v.error()));
  return static_cast<ConfiguratorKind>(*v);
}

// ---- writing ----

void str(std::string& out, std::string_view s) { json_write::append_string_lossy(out, s); }

void key(std::string& out, std::string_view k, bool comma = true) {
  if (comma) out += ',';
  str(out, k);
  out += ':';
}

void text_or_null(std::string& out, const std::optional<std::string>& v) {
  if (v) str(out, *v);
  else out += "null";
}

void text_array(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    str(out, items[i]);
  }
  out += ']';
}

template <class T, class Write>
void array(std::string& out, const std::vector<T>& items, Write write) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write(out, items[i]);
  }
  out += ']';
}

void open_tagged(std::string& out, std::string_view tag) {
  out += "{\"type\":";
  str(out, tag);
}

void write_input(std::string& out, const InputSpec& in) {
  open_tagged(out, in.tag());
  key(out, "key");
  str(out, in.key());
  key(out, "label");
  str(out, in.label());
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, TextInput>) {
          key(out, "default");
          text_or_null(out, v.default_value);
          key(out, "pattern");
          text_or_null(out, v.pattern);
          key(out, "placeholder");
          text_or_null(out, v.placeholder);
        } else if constexpr (std::is_same_v<T, FileInput>) {
          key(out, "must_exist");
          json_write::append_bool(out, v.must_exist);
          key(out, "extensions");
          text_array(out, v.extensions);
          key(out, "default");
          text_or_null(out, v.default_value);
        } else if constexpr (std::is_same_v<T, FolderInput>) {
          key(out, "must_exist");
          json_write::append_bool(out, v.must_exist);
          key(out, "default");
          text_or_null(out, v.default_value);
        } else if constexpr (std::is_same_v<T, SelectInput>) {
          if (v.options) {
            key(out, "options");
            write_select_options(out, *v.options);
          }
          key(out, "default");
          text_or_null(out, v.default_value);
          for (const auto& [name, value] : {std::pair{"options_script", &v.options_script},
                                            std::pair{"depends_on", &v.depends_on}, std::pair{"help", &v.help}}) {
            if (!*value) continue;
            key(out, name);
            str(out, **value);
          }
        } else {
          key(out, "default");
          json_write::append_bool(out, v.default_value);
        }
      },
      in.value);
  out += '}';
}

void write_credential(std::string& out, const CredentialSpec& c) {
  if (const auto* s = std::get_if<StringCredential>(&c.value)) {
    open_tagged(out, "string");
    key(out, "key");
    str(out, s->key);
    key(out, "label");
    str(out, s->label);
    if (s->help) {
      key(out, "help");
      str(out, *s->help);
    }
  } else {
    const auto& f = std::get<FileCredential>(c.value);
    open_tagged(out, "file");
    key(out, "key");
    str(out, f.key);
    key(out, "label");
    str(out, f.label);
    key(out, "name");
    str(out, f.name);
  }
  out += '}';
}

void write_check(std::string& out, const CheckSpec& c) {
  if (const auto* e = std::get_if<ExeOnPathCheck>(&c.value)) {
    open_tagged(out, "exe_on_path");
    key(out, "exe");
    str(out, e->exe);
  } else {
    const auto& k = std::get<CommandOkCheck>(c.value);
    open_tagged(out, "command_ok");
    key(out, "command");
    str(out, k.command);
    key(out, "args");
    text_array(out, k.args);
  }
  key(out, "label");
  str(out, c.label());
  out += '}';
}

void write_step(std::string& out, const StepSpec& s) {
  open_tagged(out, kStepTags[static_cast<size_t>(s.type)]);
  key(out, "name");
  str(out, s.name());
  if (const auto* f = std::get_if<FileStep>(&s.value)) {
    key(out, "target");
    str(out, f->target);
    key(out, "source");
    str(out, f->source);
    key(out, "dest");
    str(out, f->dest);
  } else {
    const auto& sc = std::get<ScriptStep>(s.value);
    key(out, "script");
    str(out, sc.script);
    key(out, "args");
    text_array(out, sc.args);
    key(out, "elevated");
    json_write::append_bool(out, sc.elevated);
    key(out, "cleanup");
    text_or_null(out, sc.cleanup);
  }
  out += '}';
}

void write_context(std::string& out, const ContextSource& c) {
  out += '{';
  bool first = true;
  for (const auto& [name, value] : {std::pair{"builtin", &c.builtin}, std::pair{"script", &c.script},
                                    std::pair{"label", &c.label}}) {
    if (!*value) continue;
    key(out, name, !first);
    str(out, **value);
    first = false;
  }
  out += '}';
}

}  // namespace

std::string_view kind_tag(ConfiguratorKind kind) { return kKindTags[static_cast<size_t>(kind)]; }

std::optional<ConfiguratorKind> kind_from_tag(std::string_view tag) {
  for (size_t i = 0; i < kKindTags.size(); ++i)
    if (kKindTags[i] == tag) return static_cast<ConfiguratorKind>(i);
  return std::nullopt;
}

const std::string& InputSpec::key() const {
  return std::visit([](const auto& v) -> const std::string& { return v.key; }, value);
}
const std::string& InputSpec::label() const {
  return std::visit([](const auto& v) -> const std::string& { return v.label; }, value);
}
std::string_view InputSpec::tag() const { return kInputTags[value.index()]; }

const std::string& CredentialSpec::key() const {
  return std::visit([](const auto& v) -> const std::string& { return v.key; }, value);
}
const std::string& CheckSpec::label() const {
  return std::visit([](const auto& v) -> const std::string& { return v.label; }, value);
}
const std::string& StepSpec::name() const {
  return std::visit([](const auto& v) -> const std::string& { return v.name; }, value);
}

Decoded<ConfiguratorManifest> parse_manifest(std::string_view text_in) {
  auto root = js::parse(text_in);
  if (!root) return std::unexpected(std::move(root.error()));
  ConfiguratorManifest m;
  const js::Field f[] = {
      text("id", m.id),
      js::field("kind", false, m.kind, read_kind),
      text("name", m.name),
      js::field("description", false, m.description, read_text),
      text("version", m.version),
      texts("targets", m.targets),
      opt_text("playbook", m.playbook),
      js::field("context", false, m.context,
                [](const Node& n) {
                  return js::read_optional<std::vector<ContextSource>>(
                      n, [](const Node& a) { return js::read_array<ContextSource>(a, read_context); });
                }),
      opt_bool("hidden", m.hidden),
      opt_bool("credentials_required", m.credentials_required),
      js::field("detect", false, m.detect,
                [](const Node& n) { return js::read_optional<DetectSpec>(n, read_detect); }),
      list("inputs", m.inputs, read_input),
      list("credentials", m.credentials, read_credential),
      list("checks", m.checks, read_check),
      list("steps", m.steps, read_step),
  };
  if (auto r = read_members(*root, {.expecting = "struct ConfiguratorManifest"}, f); !r)
    return std::unexpected(std::move(r.error()));
  return m;
}

void InputSpec::serialize(std::string& out, std::string_view member, const std::vector<InputSpec>& inputs) {
  if (!out.empty() && out.back() != '{') out += ',';
  str(out, member);
  out += ':';
  array(out, inputs, write_input);
}

void StepSpec::serialize_list(std::string& out, const std::vector<StepSpec>& steps) {
  key(out, "steps");
  array(out, steps, write_step);
}

void ConfiguratorManifest::serialize(std::string& out) const {
  out += '{';
  key(out, "id", false);
  str(out, id);
  key(out, "kind");
  str(out, kind_tag(kind));
  key(out, "name");
  str(out, name);
  key(out, "description");
  str(out, description);
  key(out, "version");
  str(out, version);
  key(out, "targets");
  text_array(out, targets);
  if (playbook) {
    key(out, "playbook");
    str(out, *playbook);
  }
  if (context) {
    key(out, "context");
    array(out, *context, write_context);
  }
  if (hidden) {
    key(out, "hidden");
    json_write::append_bool(out, *hidden);
  }
  if (credentials_required) {
    key(out, "credentials_required");
    json_write::append_bool(out, *credentials_required);
  }
  key(out, "detect");
  if (detect) {
    out += '{';
    key(out, "script", false);
    str(out, detect->script);
    key(out, "label");
    str(out, detect->label);
    InputSpec::serialize(out, "fallback", detect->fallback);
    out += '}';
  } else {
    out += "null";
  }
  InputSpec::serialize(out, "inputs", inputs);
  key(out, "credentials");
  array(out, credentials, write_credential);
  key(out, "checks");
  array(out, checks, write_check);
  StepSpec::serialize_list(out, steps);
  out += '}';
}

void write_select_options(std::string& out, const std::vector<SelectOption>& options) {
  array(out, options, [](std::string& o, const SelectOption& opt) {
    o += "{\"value\":";
    str(o, opt.value);
    o += ",\"label\":";
    str(o, opt.label);
    o += '}';
  });
}

}  // namespace configurators
