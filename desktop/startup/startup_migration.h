// Moves the base branches of the old per-worktree history files (".korvane" under the work root)
// into the repositories' per-branch base records, then removes the old folder.
#pragma once

#include <filesystem>

namespace app {

class App;

// Blocks its thread (repository locks, git). The old folder is removed only when every base found
// was recorded or already present, so that a failed write is tried again at the next start.
void migrate_worktree_history(App& app, const std::filesystem::path& state_file);

}  // namespace app
