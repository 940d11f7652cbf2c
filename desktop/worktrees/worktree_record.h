// Recording a newly created worktree in the settings: its folder first in the repository's order
// and the appearance chosen for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/state/app_state.h"
#include "desktop/host/runtime.h"

namespace app {

class App;

// Moves `folder` to the front of the worktree order (dropping every other copy) and, when given,
// stores its appearance (an existing entry is replaced in place).
void record_new_worktree(state::RepoEntry& repo, const std::string& folder,
                         const std::optional<state::WorktreeAppearance>& appearance);

// An appearance whose three fields are all absent counts as none.
std::optional<state::WorktreeAppearance> effective_appearance(const std::optional<state::WorktreeAppearance>& given);

// Records the worktree at `dest` for the repository `repo_name` in state.yaml under StateLock and
// raises the revision. Best effort: every failure is one warning and nothing is written.
rt::Task<void> persist_after_create(App& app, std::string repo_name, std::filesystem::path dest,
                                    std::optional<state::WorktreeAppearance> appearance);

}  // namespace app
