// Guided configurator sessions from the terminal: the engine's session folder and console, with the
// values taken from the manifest's defaults, the values remembered in the settings and the command
// line, in that order (triage's inbox, still without a value then, is the data folder's). Nothing is
// remembered from here.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/configurators/embedded.h"
#include "core/configurators/guided.h"
#include "core/configurators/open.h"
#include "core/configurators/triage_inbox.h"
#include "core/state/storage.h"
#include "core/text/unicode.h"
#include "desktop/configurators/remembered.h"
#include "desktop/entry/cli.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using configurators::ConfiguratorManifest;

// What each input gives before anything is remembered or typed.
void add_defaults(const ConfiguratorManifest& m, std::map<std::string, std::string>& values) {
  for (const configurators::InputSpec& input : m.inputs) {
    std::visit(
        [&](const auto& in) {
          using T = std::decay_t<decltype(in)>;
          if constexpr (std::is_same_v<T, configurators::BooleanInput>) {
            values[in.key] = in.default_value ? "true" : "false";
          } else if constexpr (std::is_same_v<T, configurators::SelectInput>) {
            if (in.default_value)
              values[in.key] = *in.default_value;
            else if (in.options && !in.options->empty())
              values[in.key] = in.options->front().value;
            else if (in.options_script)
              values[in.key] = "";
          } else {
            if (in.default_value) values[in.key] = *in.default_value;
          }
        },
        input.value);
  }
}

// The file or folder that a value typed for `key` names, when the manifest asks it to exist and it
// does not (as the dialog refuses it); none otherwise. A blank value is left to the defaults.
std::optional<std::string> missing_path(const ConfiguratorManifest& m, const std::string& key, const std::string& value) {
  if (text::trim_white_space(value).empty()) return std::nullopt;
  std::error_code ec;
  for (const configurators::InputSpec& input : m.inputs) {
    if (const auto* folder = std::get_if<configurators::FolderInput>(&input.value); folder && folder->key == key) {
      if (folder->must_exist && !fs::is_directory(value, ec)) return "a folder";
    } else if (const auto* file = std::get_if<configurators::FileInput>(&input.value); file && file->key == key) {
      if (file->must_exist && !fs::exists(value, ec)) return "a file";
    }
  }
  return std::nullopt;
}

struct GuidedRun {
  std::string id;
  std::optional<fs::path> credentials;
  const Inputs& inputs;
  bool no_launch = false;
  bool remembered_credentials = false;  // guide may reuse the file remembered for the configurator
  bool default_inbox = false;           // triage's inbox falls back to the data folder's
};

Outcome run_guided(const GuidedRun& run) {
  auto fail = [](errors::CoreError e) -> Outcome { return std::unexpected(std::move(e)); };
  auto facts = app::app_data_and_log_paths();
  if (!facts) return fail(std::move(facts.error()));
  auto prepared = configurators::embedded::extract_embedded(facts->data_dir);
  if (!prepared) return fail(std::move(prepared.error()));
  auto opened = configurators::open_configurator(prepared->dir, run.id);
  if (!opened) return fail(std::move(opened.error()));
  const ConfiguratorManifest& m = opened->manifest;

  std::vector<std::string> declared = configurators::declared_input_keys(m);
  std::sort(declared.begin(), declared.end());
  declared.erase(std::unique(declared.begin(), declared.end()), declared.end());
  for (const auto& [key, value] : run.inputs) {
    if (std::binary_search(declared.begin(), declared.end(), key)) continue;
    std::string known;
    for (const std::string& k : declared) known += (known.empty() ? "" : ", ") + k;
    return std::unexpected(UsageFailure{"unknown input '" + key + "' for " + run.id +
                                        "; declared inputs: " + (known.empty() ? "none" : known)});
  }
  for (const auto& [key, value] : run.inputs)
    if (auto kind = missing_path(m, key, value))
      return std::unexpected(UsageFailure{"the input '" + key + "' for " + run.id + " names " + *kind +
                                          " that does not exist: " + value});

  state::AppState settings = state::default_app_state();
  if (auto location = state::state_yaml_location()) {
    auto read = state::read_state_file(*location);
    if (!read) return fail(std::move(read.error()));
    settings = std::move(*read);
  }

  configurators::guided::GuidedPlan plan;
  plan.configurator_id = run.id;
  if (run.credentials) {
    plan.credentials_file = run.credentials->string();
  } else if (run.remembered_credentials) {
    if (const fs::path* remembered = settings.configurators.credentials_files.find(run.id))
      plan.credentials_file = remembered->string();
  }
  add_defaults(m, plan.values);
  if (const auto* remembered = settings.configurators.remembered_inputs.find(run.id)) {
    for (const auto& [key, value] : *remembered)
      if (std::binary_search(declared.begin(), declared.end(), key)) plan.values[key] = value;
  }
  for (const auto& [key, value] : run.inputs) plan.values[key] = value;
  if (run.default_inbox)
    if (auto filled = configurators::triage_inbox::fill_default(m, plan.values, facts->data_dir); !filled)
      return fail(std::move(filled.error()));

  auto session = configurators::guided::create_session(m, opened->dir, plan, *facts);
  if (!session) return fail(std::move(session.error()));
  if (run.no_launch) {
    write_stdout("Session: " + session->session_dir.string() + "\nPrompt: " + session->launch_prompt + "\n");
    return {};
  }
  if (auto launched = configurators::guided::launch_session_console(*session); !launched)
    return fail(std::move(launched.error()));
  write_stdout("Opened the guide in a new console. Session: " + session->session_dir.string() + "\n");
  return {};
}

}  // namespace

Outcome run_guide(const Guide& command) {
  return run_guided(GuidedRun{command.id, command.credentials, command.inputs, command.no_launch, true, false});
}

Outcome run_triage(const Triage& command) {
  return run_guided(GuidedRun{std::string(configurators::triage_inbox::kConfiguratorId), std::nullopt, command.inputs,
                              command.no_launch, false, true});
}

}  // namespace cli
