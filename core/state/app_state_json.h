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
// Reads the generic value of the argument newState; fails with the reader's message.
std::expected<AppState, std::string> app_state_from_json(const nlohmann::json& value);

// Pieces of the repository record, in the same form (shared with the workspace answer).
nlohmann::ordered_json alias_templates_to_json(const std::vector<AliasTemplate>& templates);
nlohmann::ordered_json worktree_appearance_to_json(const OrderedMap<WorktreeAppearance>& appearance);
nlohmann::ordered_json repo_appearance_to_json(const RepoAppearance& appearance);

}  // namespace state
