/*
 * Passes through a chain of early exits (the tool, the state file, the setting, a home folder) and
 * only then takes the lock and edits the user file. Disk work runs on the runtime's blocking call,
 * so its results carry two layers of failure: the call itself, then the operation inside it.
 */
#include "desktop/agents/pre_trust.h"

#include <cstdlib>

#include "core/logging.h"
#include "core/state/storage.h"
#include "core/worktrees/trust.h"
#include "desktop/host/app.h"
#include "desktop/host/logging.h"
#include "desktop/workspace/work_root.h"

namespace app {
namespace {

// A variable set to the empty string counts as unset: with USERPROFILE empty and HOME=/home/u the
// second name still answers true.
bool home_known() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

}  // namespace

rt::Task<void> pre_trust_workspace(App& app, ClaudeLock& lock, std::string tool, std::filesystem::path folder) {
  if (tool != "claude") co_return;
  auto state_file = state::state_path();
  if (!state_file) {
    logging::warn(kLogTarget, "workspace pre-trust skipped: " + errors::fmt_core_error(state_file.error()));
    co_return;
  }
  // The lambda may borrow state_file because the coroutine's frame keeps it until the awaited call
  // ends.
  auto loaded = co_await app.runtime().blocking([&] { return state::read_state_file(*state_file); });
  if (!loaded) {
    logging::warn(kLogTarget, "workspace pre-trust skipped: join state load: " + loaded.error().text);
    co_return;
  }
  if (!*loaded) {
    logging::warn(kLogTarget,
                  "workspace pre-trust skipped: could not read state: " + errors::fmt_core_error(loaded->error()));
    co_return;
  }
  if (!(*loaded)->pre_trust_claude_workspace) co_return;
  // Without a home folder there is no user file to mark.
  if (!home_known()) {
    logging::warn(kLogTarget, "workspace pre-trust skipped: no home folder (HOME is not set)");
    co_return;
  }
  const std::filesystem::path claude_json = user_home_dir() / ".claude.json";

  // Taken after the checks, so a call with the setting off never waits here. The guard lives to
  // the end of the coroutine and so covers the whole change.
  auto guard = co_await lock.mutex.lock();
  auto marked = co_await app.runtime().blocking([&] { return trust::mark_workspace_trusted(claude_json, folder); });
  if (!marked)
    logging::warn(kLogTarget, "workspace pre-trust failed (join): " + marked.error().text);
  else if (!*marked)
    logging::warn(kLogTarget, "workspace pre-trust failed: " + errors::fmt_core_error(marked->error()));
}

}  // namespace app
