/*
 * Collects the facts guided sessions are told about, and saves what was entered for a configurator
 * into the state file. The save takes the state lock, hands the read, change and write to the
 * blocking pool as one job, and awaits it, so the lock is held until the job has ended.
 */
#include "desktop/configurators/remembered.h"

#include "core/logging.h"
#include "core/state/storage.h"
#include "desktop/host/app_version.h"
#include "desktop/host/locks.h"
#include "desktop/host/logging.h"
#include "desktop/workspace/work_root.h"

namespace app {

namespace fs = std::filesystem;

errors::Result<configurators::guided::AppFacts> app_data_and_log_paths() {
  // Both lookups below share this error, so a caller sees one cause whichever of the two folders
  // could not be found.
  auto unresolved = [] {
    return errors::fail(errors::Io{.context = "resolve the app data folder", .cause = "LOCALAPPDATA is not set"});
  };
  auto data = state::data_dir();
  if (!data) return unresolved();
  auto logs = logs_dir();
  if (!logs) return unresolved();
  return configurators::guided::AppFacts{std::string(version()), *data, *logs / kLogFileName};
}

rt::Task<void> persist_remembered_values(rt::Runtime& runtime, StateLock& lock, const fs::path& state_file,
                                         const std::string& configurator_id,
                                         const std::optional<fs::path>& credentials_file,
                                         const std::map<std::string, std::string>& values) {
  auto guard = co_await lock.mutex.lock();
  // The blocking job captures references only; the frame outlives it.
  auto joined = co_await runtime.blocking([&state_file, &configurator_id, &credentials_file, &values] {
    return state::update_state_file(state_file, [&](state::AppState& st) -> errors::Result<bool> {
      // Without a file the entry saved earlier stays; passing none does not clear it.
      if (credentials_file) st.configurators.credentials_files.insert_or_assign(configurator_id, *credentials_file);
      // Built afresh, not merged: with a=1 and b=2 stored and only a=3 passed in, b is gone
      // afterwards.
      state::OrderedMap<std::string> remembered;
      for (const auto& [key, value] : values) remembered.insert_or_assign(key, value);
      st.configurators.remembered_inputs.insert_or_assign(configurator_id, std::move(remembered));
      return true;
    });
  });
  // A job that could not be joined is dropped without a line.
  if (joined && !*joined) {
    logging::warn(kLogTarget,
                  "persist remembered configurator values failed: " + errors::fmt_core_error(joined->error()));
  }
}

}  // namespace app
