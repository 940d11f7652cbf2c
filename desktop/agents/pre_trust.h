// Marks a folder trusted in the coding agent's user file just before the agent is started there.
#pragma once

#include <filesystem>
#include <string>

#include "desktop/host/locks.h"
#include "desktop/host/runtime.h"

namespace app {

class App;

// Only for the tool "claude" and while the setting pre_trust_claude_workspace is on; holds the
// agent-launch lock around the change of <home>/.claude.json. Never fails: problems are warnings.
rt::Task<void> pre_trust_workspace(App& app, ClaudeLock& lock, std::string tool, std::filesystem::path folder);

}  // namespace app
