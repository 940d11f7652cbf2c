#include "core/configurators/open.h"

#include <unordered_set>

#include "core/clean/relative_path.h"
#include "core/configurators/render.h"
#include "core/files/bounded_read.h"
#include "core/paths/lexical.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"

namespace fs = std::filesystem;

namespace configurators {

namespace {

constexpr std::string_view kTriageBuiltin = "korvane_manager_triage";

bool blank(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  return b == std::string_view::npos;
}

bool valid_path(std::string_view s) { return clean::validate_relative_path(s).has_value(); }

std::string q(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  out += s;
  out += '\'';
  return out;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool valid_credential_key(std::string_view key) {
  if (key.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(key[0])) return false;
  for (char c : key)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name.find_first_of("/\\:") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// The first rule of C to E the manifest breaks, as the cause text.
std::optional<std::string> broken_rule(const ConfiguratorManifest& m, std::string_view folder_name) {
  if (m.id != folder_name)
    return "the id " + q(m.id) + " does not match the folder name " + q(folder_name);

  if (m.kind == ConfiguratorKind::Guided) {
    if (!m.targets.empty()) return "kind 'guided' does not allow 'targets'";
    if (!m.steps.empty()) return "kind 'guided' does not allow 'steps'";
    if (m.detect) return "kind 'guided' does not allow 'detect'";
    if (!m.playbook) return "kind 'guided' requires 'playbook'";
    if (!valid_path(*m.playbook)) return "invalid playbook: " + q(*m.playbook);
    for (const ContextSource& c : m.context.value_or(std::vector<ContextSource>{})) {
      if (c.builtin.has_value() == c.script.has_value()) return "each context entry declares either 'builtin' or 'script'";
      if (c.script) {
        if (!valid_path(*c.script)) return "invalid context script: " + q(*c.script);
        if (!c.label || blank(*c.label)) return "context script " + q(*c.script) + " has no label";
      } else {
        if (*c.builtin != kTriageBuiltin) return "unknown context builtin: " + q(*c.builtin);
        if (c.label) return "context builtin " + q(*c.builtin) + " does not take a label";
      }
    }
    if (m.hidden == true && folder_name != "triage") return "only 'triage' can be hidden";
    for (const CredentialSpec& c : m.credentials)
      if (c.is_file()) return "kind 'guided' does not allow file credentials: " + q(c.key());
  } else {
    if (m.playbook) return "kind 'apply' does not allow 'playbook'";
    if (m.context) return "kind 'apply' does not allow 'context'";
    if (m.hidden == true) return "kind 'apply' does not allow 'hidden'";
    if (m.credentials_required) return "kind 'apply' does not allow 'credentials_required'";
    if (m.targets.empty()) return "targets cannot be empty";
    if (m.steps.empty()) return "steps cannot be empty";
  }

  std::unordered_set<std::string_view> targets;
  for (const std::string& t : m.targets)
    if (!targets.insert(t).second) return "duplicate target: " + q(t);

  std::unordered_set<std::string_view> input_keys;
  for (const InputSpec& in : m.inputs)
    if (!input_keys.insert(in.key()).second) return "duplicate input key: " + q(in.key());
  if (m.detect) {
    if (!valid_path(m.detect->script)) return "invalid detect.script: " + q(m.detect->script);
    for (const InputSpec& in : m.detect->fallback)
      if (!input_keys.insert(in.key()).second) return "duplicate input key: " + q(in.key());
  }

  for (const StepSpec& s : m.steps) {
    if (const auto* sc = std::get_if<ScriptStep>(&s.value)) {
      if (!valid_path(sc->script)) return "invalid script in " + q(sc->name) + ": " + q(sc->script);
      if (sc->cleanup && !valid_path(*sc->cleanup)) return "invalid cleanup in " + q(sc->name) + ": " + q(*sc->cleanup);
    } else {
      const auto& f = std::get<FileStep>(s.value);
      if (!targets.contains(f.target)) return "step " + q(f.name) + " points to an undeclared target: " + q(f.target);
      if (!valid_path(f.source)) return "invalid source in " + q(f.name) + ": " + q(f.source);
      if (!valid_path(f.dest)) return "invalid dest in " + q(f.name) + ": " + q(f.dest);
    }
  }

  struct SeenSelect {
    std::string_view key;
    const std::optional<std::string>* options_script;
  };
  std::vector<SeenSelect> selects;
  auto check_select = [&](const SelectInput& s) -> std::optional<std::string> {
    if (!s.options_script) {
      if (!s.options || s.options->empty()) return "select " + q(s.key) + " has no options";
      if (s.depends_on) return "select " + q(s.key) + ": 'depends_on' needs 'options_script'";
    } else {
      if (s.default_value) return "select " + q(s.key) + " declares 'default' together with 'options_script'";
      if (s.options) return "select " + q(s.key) + " declares both 'options' and 'options_script'";
      if (m.kind != ConfiguratorKind::Guided) return "select " + q(s.key) + ": kind 'apply' does not allow 'options_script'";
      if (!valid_path(*s.options_script))
        return "invalid options_script in select " + q(s.key) + ": " + q(*s.options_script);
      if (s.depends_on) {
        const SeenSelect* parent = nullptr;
        for (const SeenSelect& seen : selects)
          if (seen.key == *s.depends_on) parent = &seen;
        if (!parent)
          return "select " + q(s.key) + " depends on " + q(*s.depends_on) + ", which is not a select declared before it";
        if (!*parent->options_script || !same_relative_path(**parent->options_script, *s.options_script))
          return "select " + q(s.key) + " depends on " + q(*s.depends_on) + ", which has another options_script";
      }
    }
    selects.push_back({s.key, &s.options_script});
    return std::nullopt;
  };
  std::vector<const InputSpec*> all_inputs;
  for (const InputSpec& in : m.inputs) all_inputs.push_back(&in);
  if (m.detect)
    for (const InputSpec& in : m.detect->fallback) all_inputs.push_back(&in);
  for (const InputSpec* in : all_inputs)
    if (const auto* s = std::get_if<SelectInput>(&in->value))
      if (auto broken = check_select(*s)) return broken;

  std::unordered_set<std::string> folded;
  for (const std::string& k : declared_input_keys(m)) folded.insert(text::ascii_lowered(k));
  std::unordered_set<std::string> string_keys;
  for (const CredentialSpec& c : m.credentials) {
    if (!valid_credential_key(c.key()))
      return "invalid credential key: " + q(c.key()) + " (letters and digits only, starting with a letter)";
    if (!folded.insert(text::ascii_lowered(c.key())).second)
      return "duplicate credential key (case-insensitive): " + q(c.key());
    if (const auto* f = std::get_if<FileCredential>(&c.value)) {
      if (!plain_file_name(f->name))
        return "invalid name in credential " + q(f->key) + ": " + q(f->name) + " (a file name only)";
    } else {
      string_keys.insert(text::ascii_lowered(c.key()));
    }
  }

  std::vector<const std::vector<std::string>*> arg_lists;
  for (const StepSpec& s : m.steps)
    if (const auto* sc = std::get_if<ScriptStep>(&s.value)) arg_lists.push_back(&sc->args);
  for (const CheckSpec& c : m.checks)
    if (const auto* k = std::get_if<CommandOkCheck>(&c.value)) arg_lists.push_back(&k->args);
  constexpr std::string_view kPrefix = "credentials.";
  for (const auto* args : arg_lists) {
    for (const std::string& arg : *args) {
      for (const std::string& name : render::placeholder_names(arg)) {
        if (!name.starts_with(kPrefix)) continue;
        std::string_view rest = std::string_view(name).substr(kPrefix.size());
        if (string_keys.contains(text::ascii_lowered(rest)))
          return "credential " + q(rest) + " cannot go in args: only file credentials can";
      }
    }
  }

  for (const CheckSpec& c : m.checks) {
    if (blank(c.label())) return "a check has no label";
    if (const auto* k = std::get_if<CommandOkCheck>(&c.value); k && blank(k->command))
      return "command_ok check with an empty 'command'";
    if (const auto* e = std::get_if<ExeOnPathCheck>(&c.value); e && blank(e->exe))
      return "exe_on_path check with an empty 'exe'";
  }
  return std::nullopt;
}

}  // namespace

errors::Result<void> require_root_folder(const fs::path& root) {
  std::error_code ec;
  if (fs::is_directory(root, ec)) return {};
  return errors::fail(errors::ConfiguratorsExtractionFailed{.path = root, .cause = "the folder does not exist"});
}

bool is_own_folder(const fs::path& canonical_root, const fs::path& dir, std::string_view name) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(dir, ec);
  if (ec) return false;
  const auto parent = paths::parent(canonical);
  const auto last = paths::file_name(canonical);
  return parent && last && paths::components_equal(*parent, canonical_root) && last->native() == name;
}

errors::Result<ConfiguratorManifest> load_manifest(const fs::path& dir, std::string_view folder_name) {
  const fs::path file = dir / "setup.json";
  auto invalid = [&file](std::string cause) {
    return errors::fail(errors::ManifestInvalid{.path = file, .cause = std::move(cause)});
  };
  auto bytes = files::read_regular_file(file, kMaxFolderFileBytes);
  if (!bytes) return invalid("could not read: " + bytes.error().text());
  if (!text::valid_utf8(*bytes)) return invalid("could not read: stream did not contain valid UTF-8");
  auto manifest = parse_manifest(*bytes);
  if (!manifest) return invalid(manifest.error().with_position());
  if (auto broken = broken_rule(*manifest, folder_name)) return invalid(std::move(*broken));

  if (manifest->playbook) {
    const fs::path playbook = join_relative(dir, *manifest->playbook);
    if (!is_file(playbook))
      return errors::fail(errors::PlaybookMissing{.id = manifest->id, .path = playbook});
  }
  for (const ContextSource& c : manifest->context.value_or(std::vector<ContextSource>{}))
    if (c.script && !is_file(join_relative(dir, *c.script)))
      return invalid("context script not found: " + q(*c.script));
  for (const InputSpec& in : manifest->inputs) {
    const auto* s = std::get_if<SelectInput>(&in.value);
    if (!s || !s->options_script) continue;
    const fs::path script = join_relative(dir, *s->options_script);
    std::error_code ec1, ec2;
    const fs::path canonical_script = fs::canonical(script, ec1);
    const fs::path canonical_dir = fs::canonical(dir, ec2);
    if (!is_file(script) || ec1 || ec2) return invalid("options script not found: " + q(*s->options_script));
    if (!paths::is_within(canonical_script, canonical_dir))
      return invalid("options script outside the configurator: " + q(*s->options_script));
  }
  return std::move(*manifest);
}

errors::Result<OpenedConfigurator> open_configurator(const fs::path& root, std::string_view id) {
  if (auto r = require_root_folder(root); !r) return errors::fail(std::move(r.error()));
  auto not_found = [id] { return errors::fail(errors::ConfiguratorNotFound{.id = std::string(id)}); };
  if (id.empty() || id[0] == '.' || id[0] == '_') return not_found();
  // One ordinary component, as Windows splits it: no separator, no drive, no NUL.
  if (id.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos || id == "..") return not_found();
  const fs::path dir = root / std::string(id);
  if (!is_file(dir / "setup.json")) return not_found();
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return not_found();
  if (!is_own_folder(canonical_root, dir, id)) return not_found();
  auto manifest = load_manifest(dir, id);
  if (!manifest) return errors::fail(std::move(manifest.error()));
  return OpenedConfigurator{.dir = dir, .manifest = std::move(*manifest)};
}

std::vector<std::string> declared_input_keys(const ConfiguratorManifest& manifest) {
  std::vector<std::string> keys;
  for (const InputSpec& in : manifest.inputs) keys.push_back(in.key());
  if (manifest.detect)
    for (const InputSpec& in : manifest.detect->fallback) keys.push_back(in.key());
  return keys;
}

bool same_relative_path(std::string_view a, std::string_view b) { return paths::loose_equal(a, b); }

fs::path join_relative(const fs::path& dir, std::string_view rel) {
  fs::path out = dir;
  for (std::string_view part : paths::loose_components(rel)) out /= std::string(part);
  return out;
}

void unblock_scripts(const fs::path&, std::uint64_t&) {}

}  // namespace configurators
