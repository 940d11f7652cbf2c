// The setup.json of a configurator: its data model, the strict reader and the interface's JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/strict.h"

namespace configurators {

// A manifest without "kind" gets Apply. The tags are the lower-case words `apply` and `guided`,
// and any other string, such as "Guided", is refused as an unknown variant.
enum class ConfiguratorKind : std::uint8_t { Apply, Guided };

std::string_view kind_tag(ConfiguratorKind kind);
// Matches the tag exactly, case included: "apply" gives Apply, while "Apply" gives nullopt.
std::optional<ConfiguratorKind> kind_from_tag(std::string_view tag);

struct SelectOption {
  std::string value;
  std::string label;
  bool operator==(const SelectOption&) const = default;
};

struct TextInput {
  std::string key, label;
  std::optional<std::string> default_value, pattern, placeholder;
  bool operator==(const TextInput&) const = default;
};
struct FileInput {
  std::string key, label;
  // Stays true when the member is missing, so a manifest has to write false to accept a path that
  // does not exist.
  bool must_exist = true;
  std::vector<std::string> extensions;
  std::optional<std::string> default_value;
  bool operator==(const FileInput&) const = default;
};
struct FolderInput {
  std::string key, label;
  bool must_exist = true;
  std::optional<std::string> default_value;
  bool operator==(const FolderInput&) const = default;
};
struct SelectInput {
  std::string key, label;
  // Unset and empty are different states. An unset list is left out of the JSON, as are
  // options_script, depends_on and help, while an unset default_value is written as null.
  std::optional<std::vector<SelectOption>> options;
  std::optional<std::string> default_value, options_script, depends_on, help;
  bool operator==(const SelectInput&) const = default;
};
struct BooleanInput {
  std::string key, label;
  // A missing "default" means false, but an explicit null is refused, because this is a plain bool
  // with no unset state.
  bool default_value = false;
  bool operator==(const BooleanInput&) const = default;
};

// The alternative held decides the "type" tag: text, file, folder, select or boolean. A new kind
// of input needs an alternative here and a tag in the reader and the writer.
struct InputSpec {
  std::variant<TextInput, FileInput, FolderInput, SelectInput, BooleanInput> value;
  const std::string& key() const;
  const std::string& label() const;
  std::string_view tag() const;
  bool operator==(const InputSpec&) const = default;
  // Writes `"<member>":[...]` into an object, with the separating comma when it has members already.
  static void serialize(std::string& out, std::string_view member, const std::vector<InputSpec>& inputs);
};

struct StringCredential {
  std::string key, label;
  std::optional<std::string> help;
  bool operator==(const StringCredential&) const = default;
};
struct FileCredential {
  std::string key, label, name;
  bool operator==(const FileCredential&) const = default;
};
struct CredentialSpec {
  std::variant<StringCredential, FileCredential> value;
  const std::string& key() const;
  // Index 1 is FileCredential, so this depends on the order of the alternatives above; swapping
  // them would still compile and invert the answer.
  bool is_file() const { return value.index() == 1; }
  bool operator==(const CredentialSpec&) const = default;
};

struct ExeOnPathCheck {
  std::string exe, label;
  bool operator==(const ExeOnPathCheck&) const = default;
};
struct CommandOkCheck {
  std::string command;
  std::vector<std::string> args;
  std::string label;
  bool operator==(const CommandOkCheck&) const = default;
};
struct CheckSpec {
  std::variant<ExeOnPathCheck, CommandOkCheck> value;
  const std::string& label() const;
  bool operator==(const CheckSpec&) const = default;
};

// Template and copy steps share their fields.
struct FileStep {
  std::string name, target, source, dest;
  bool operator==(const FileStep&) const = default;
};
struct ScriptStep {
  std::string name, script;
  std::vector<std::string> args;
  bool elevated = false;
  std::optional<std::string> cleanup;
  bool operator==(const ScriptStep&) const = default;
};
struct StepSpec {
  enum class Type : std::uint8_t { Template, Copy, Script };
  // Template and Copy both hold a FileStep, so the variant alone cannot tell them apart. Code that
  // builds a step must keep the two in agreement: Script with ScriptStep, the others with
  // FileStep. The defaults agree already.
  Type type = Type::Template;
  std::variant<FileStep, ScriptStep> value;
  const std::string& name() const;
  bool operator==(const StepSpec&) const = default;
  // Writes `,"steps":[...]`.
  static void serialize_list(std::string& out, const std::vector<StepSpec>& steps);
};

struct DetectSpec {
  std::string script, label;
  std::vector<InputSpec> fallback;
  bool operator==(const DetectSpec&) const = default;
};

// Each member may be missing, so {} is a valid entry. Unlike the other objects, an entry with an
// undeclared member is refused.
struct ContextSource {
  std::optional<std::string> builtin, script, label;
  bool operator==(const ContextSource&) const = default;
};

struct ConfiguratorManifest {
  std::string id;
  ConfiguratorKind kind = ConfiguratorKind::Apply;
  std::string name;
  std::string description;
  std::string version;
  std::vector<std::string> targets;
  std::optional<std::string> playbook;
  // An unset list is left out of the JSON, whereas an empty one is written as [] and reads back as
  // empty.
  std::optional<std::vector<ContextSource>> context;
  // Three states: null or a missing member reads as unset and is not written, while false is kept
  // and written as false.
  std::optional<bool> hidden;
  std::optional<bool> credentials_required;
  // When unset this is still written, as "detect":null, unlike the optional members above it.
  std::optional<DetectSpec> detect;
  std::vector<InputSpec> inputs;
  std::vector<CredentialSpec> credentials;
  std::vector<CheckSpec> checks;
  std::vector<StepSpec> steps;
  bool operator==(const ConfiguratorManifest&) const = default;

  // Appends the manifest as one compact JSON object.
  void serialize(std::string& out) const;
};

// Reads the text of a setup.json; the error carries the message and where reading stopped.
json_strict::Decoded<ConfiguratorManifest> parse_manifest(std::string_view text);

// The JSON array of option objects, {"value":..,"label":..} each.
void write_select_options(std::string& out, const std::vector<SelectOption>& options);

}  // namespace configurators
