// The repository-mode commands: make one mode active or none, straight in the settings file.
#include <optional>
#include <string>

#include "core/state/storage.h"
#include "desktop/commands/register_all.h"
#include "desktop/commands/state_answer.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"
#include "desktop/host/task_start.h"

namespace app::commands {
namespace {

// Both commands change the file as it is on disk, under StateLock, and answer it as written.
rt::Task<Reply> set_mode(App& app, std::string_view op, std::optional<std::string> mode_id) {
  auto lock = app.state<StateLock>();
  if (!lock) co_return map_command_error(not_registered("StateLock"));
  auto path = state::state_path();
  if (!path) co_return map_command_error(path.error());
  auto guard = co_await lock->mutex.lock();
  // The work captures only references into this frame, which outlives it.
  const auto& p = *path;
  auto joined = co_await app.runtime().blocking([&p, &mode_id] { return state::set_active_repo_mode(p, mode_id); });
  if (!joined) co_return map_command_error(join_error(op, joined.error().text));
  co_return answer_state(*joined);
}

rt::Task<Reply> apply_repo_mode(CommandContext& ctx) {
  co_return co_await set_mode(ctx.app, "apply_repo_mode", ctx.args.text("modeId"));
}

rt::Task<Reply> clear_repo_mode(CommandContext& ctx) {
  co_return co_await set_mode(ctx.app, "clear_repo_mode", std::nullopt);
}

}  // namespace

void register_repo_mode_commands(CommandRegistry& r) {
  r.job("apply_repo_mode", apply_repo_mode);
  r.job("clear_repo_mode", clear_repo_mode);
}

}  // namespace app::commands
