// The JSON form of the settings record for the web interface: the same keys, order, defaults and
// omissions as state.yaml.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/state/app_state.h"

namespace state {

// Compact JSON text; fails with "path contains invalid UTF-8 characters" on such a path.
std::expected<std::string, std::string> app_state_to_json(const AppState& state);
// The same writer under the name the host's settings commands use.
inline std::expected<std::string, std::string> serialize_app_state(const AppState& state) {
  return app_state_to_json(state);
}
// Reads the generic value of the argument newState; fails with the reader's message.
std::expected<AppState, std::string> app_state_from_json(const nlohmann::json& value);

// Pieces of the repository record, in the same form (shared with the workspace answer).
nlohmann::ordered_json alias_templates_to_json(const std::vector<AliasTemplate>& templates);
nlohmann::ordered_json worktree_appearance_to_json(const OrderedMap<WorktreeAppearance>& appearance);
nlohmann::ordered_json repo_appearance_to_json(const RepoAppearance& appearance);
// [{"id","name","command","category"},...]
nlohmann::ordered_json repo_commands_to_json(const std::vector<RepoCommand>& commands);
// Appends the same array as compact text; fails only when the JSON writer does (a text that is
// not valid UTF-8).
std::expected<void, std::string> serialize_repo_commands(std::string& out, const std::vector<RepoCommand>& commands);

}  // namespace state
