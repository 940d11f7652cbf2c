// The quick reads answered inside the dispatch: the workspace the interface shows, the repositories
// its first-run set-up offers, and the folders where the coding agents keep their sessions.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/state/app_state.h"

namespace app {

// <work root>/korvane-manager for the program's own repository, else
// <work root>/korvane-manager/managed/<folder name of the record's path>.
std::filesystem::path master_dir(const std::filesystem::path& work_root, const std::filesystem::path& repo_path);
// The WorkspaceInfo JSON text of a settings record; fails with the JSON writer's message.
std::expected<std::string, std::string> workspace_json(const state::AppState& st, const std::filesystem::path& home);

// The sessions folder of "claude" or "codex"; none when the user profile cannot be resolved.
// unsupported_session_tool for any other text.
errors::Result<std::optional<std::filesystem::path>> sessions_root_dir(std::string_view tool);

}  // namespace app
