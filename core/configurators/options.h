// Options scripts of a guided configurator's selects: each distinct script runs once, in a job,
// and prints as its last line the choices of its selects (a dependent select gets one list per
// option of its parent), or a failure of its own.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/configurators/manifest.h"
#include "core/errors.h"
#include "core/redact.h"

namespace configurators {

// One checked list of choices.
struct RawList {
  std::vector<SelectOption> options;
  std::optional<std::string> default_value;
  bool operator==(const RawList&) const = default;
  // {"options":[...],"default":<text or null>}
  void serialize(std::string& out) const;
};

}  // namespace configurators

namespace configurators::options {

// A select's list, or for a dependent select one list per option value of its parent.
struct LoadedInput {
  std::variant<RawList, std::map<std::string, RawList>> value;
  bool operator==(const LoadedInput&) const = default;
};
struct Loaded {
  std::map<std::string, LoadedInput> inputs;
  std::vector<std::string> notes;
  bool operator==(const Loaded&) const = default;
};
struct Failed {
  std::string code, message;
  bool operator==(const Failed&) const = default;
};
using OptionsOutcome = std::variant<Loaded, Failed>;

// {"status":"loaded","inputs":{...},"notes":[...]} or {"status":"failed","code","message"}.
std::string outcome_json(const OptionsOutcome& outcome);

// The options lists, checked, with the prefix "the input '<key>'" in the reasons.
std::expected<RawList, std::string> check_list(std::string_view key, const std::vector<SelectOption>& options,
                                               const std::optional<std::string>& default_value,
                                               const std::vector<redact::NamedSecret>& needles);

// Runs every options script of the manifest's inputs with the values and typed credentials.
// Errors: configurator_kind_mismatch, credentials_key_unknown, credentials_incomplete,
// options_script_failed {id, script, cause}.
errors::Result<OptionsOutcome> run_options_script(const ConfiguratorManifest& manifest,
                                                  const std::filesystem::path& folder,
                                                  const std::map<std::string, std::string>& values,
                                                  const std::map<std::string, std::string>& credentials);

}  // namespace configurators::options
