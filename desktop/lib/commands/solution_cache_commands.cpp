// The command that drops cached IDE solution lists.
#include "desktop/lib/app.h"
#include "desktop/lib/commands/register_all.h"
#include "desktop/lib/dispatch.h"
#include "desktop/lib/locks.h"
#include "desktop/lib/solution_cache.h"
#include "desktop/lib/task_start.h"

namespace app::commands {
namespace {

// The lock object is looked up on each call, and the shared pointer keeps it alive until the reply
// is made. Without it the command answers an internal error before any solution list is dropped.
rt::Task<Reply> invalidate_solution_cache_cmd(CommandContext& ctx) {
  auto lock = ctx.app.state<SolutionCacheLock>();
  if (!lock) co_return map_command_error(not_registered("SolutionCacheLock"));
  co_return map_command_error(invalidate_solutions(*lock, ctx.args.opt_paths("worktreePaths")));
}

}  // namespace

void register_solution_cache_commands(CommandRegistry& r) {
  r.job("invalidate_solution_cache_cmd", invalidate_solution_cache_cmd);
}

}  // namespace app::commands
