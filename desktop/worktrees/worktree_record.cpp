/*
 * Writes a freshly created worktree into the state file. persist_after_create validates the folder
 * name, takes the StateLock mutex, and runs the file update as a blocking job in which
 * record_new_worktree edits the repository's entry. Failures end in a log line, so the caller gets
 * no error back.
 */
#include "desktop/worktrees/worktree_record.h"

#include <algorithm>

#include "core/logging.h"
#include "core/state/storage.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "desktop/host/app.h"
#include "desktop/host/locks.h"
#include "desktop/host/logging.h"

namespace app {

void record_new_worktree(state::RepoEntry& repo, const std::string& folder,
                         const std::optional<state::WorktreeAppearance>& appearance) {
  auto& order = repo.worktree_order;
  // Erasing first keeps the folder unique: [a, b, c] with c becomes [c, a, b].
  order.erase(std::remove(order.begin(), order.end(), folder), order.end());
  order.insert(order.begin(), folder);
  // Without an appearance, one already stored under this folder name stays.
  if (appearance) repo.worktree_appearance.insert_or_assign(folder, *appearance);
}

std::optional<state::WorktreeAppearance> effective_appearance(const std::optional<state::WorktreeAppearance>& given) {
  if (!given || (!given->title && !given->color && !given->pr_url)) return std::nullopt;
  return given;
}

rt::Task<void> persist_after_create(App& app, std::string repo_name, std::filesystem::path dest,
                                    std::optional<state::WorktreeAppearance> appearance) {
  appearance = effective_appearance(appearance);
  const std::string folder = dest.filename().native();
  // A path ending in a slash has an empty filename, and a name that is not UTF-8 is refused before
  // it can reach the state.
  if (folder.empty() || !text::valid_utf8(folder)) {
    logging::warn(kLogTarget, "persist after create: dest without file_name: " + text::utf8_lossy(dest.native()));
    co_return;
  }
  auto path = state::state_path();
  if (!path) {
    logging::warn(kLogTarget, "persist after create: " + errors::fmt_core_error(path.error()));
    co_return;
  }
  auto state_lock = app.state<StateLock>();
  if (!state_lock) {
    logging::warn(kLogTarget, "persist after create: StateLock not registered");
    co_return;
  }
  // Held until the coroutine ends, so the whole read-change-write runs under it. The job below
  // borrows this frame's locals by reference, which works because the frame waits for it.
  auto guard = co_await state_lock->mutex.lock();
  // true: written; false: the repository is not registered.
  auto joined = co_await app.runtime().blocking([&]() -> errors::Result<bool> {
    auto written = state::update_state_file(*path, [&](state::AppState& state) -> errors::Result<bool> {
      state::RepoEntry* repo = state::find_repo(state, repo_name);
      if (!repo) return false;
      record_new_worktree(*repo, folder, appearance);
      return true;
    });
    if (!written) return errors::fail(std::move(written.error()));
    return written->has_value();
  });
  // Three layers are unwrapped in order: the job itself, the update's error, then the flag; a job
  // that succeeds with false reaches the last warning.
  if (!joined)
    logging::warn(kLogTarget, "persist after create join failed: " + joined.error().text);
  else if (!*joined)
    logging::warn(kLogTarget, "persist after create failed: " + errors::fmt_core_error(joined->error()));
  else if (!**joined)
    logging::warn(kLogTarget, "persist after create: repo not registered in state.yaml");
}

}  // namespace app
