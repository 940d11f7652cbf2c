// The reconciliation of one registered repository's managed exclude block on request.
#include "core/worktrees/excludes.h"
#include "core/state/storage.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"
#include "desktop/host/task_start.h"
#include "desktop/repos/config_packs_dir.h"
#include "desktop/repos/exclude_reconcile.h"

namespace app::commands {
namespace {

// Two blocking steps with a lock between them: look up the repository's path by name, then
// reconcile its exclude block while holding that path's lock.
rt::Task<Reply> reconcile_repo_excludes_cmd(CommandContext& ctx) {
  auto state_file = state::state_path();
  if (!state_file) co_return map_command_error(state_file.error());
  auto packs_dir = config_packs_dir_or_error();
  if (!packs_dir) co_return map_command_error(packs_dir.error());
  auto locks = ctx.app.state<RepoLocks>();
  if (!locks) co_return map_command_error(not_registered("RepoLocks"));
  const std::string name = ctx.args.text("repoName");

  // This lookup runs before the lock is held, because the lock below is chosen by the path it
  // finds. The outer failure means the blocking job did not deliver, the inner one that the lookup
  // by name failed.
  auto path = co_await ctx.app.runtime().blocking([&] { return registered_repo_path(*state_file, name); });
  if (!path)
    co_return map_command_error(
        errors::Io{.context = "join reconcile_repo_excludes pre-read task", .cause = path.error().text});
  if (!*path) co_return map_command_error(path->error());

  // The reconcile gets the name and the state file again, not the path, so it does not rely on
  // what was read before the wait for the lock.
  auto repo_lock = locks->lock_for(**path);
  auto guard = co_await repo_lock->lock();
  auto joined = co_await ctx.app.runtime().blocking(
      [&] { return reconcile_registered_repo_excludes(*state_file, *packs_dir, name); });
  guard.unlock();
  if (!joined) co_return map_command_error(join_error("reconcile_repo_excludes", joined.error().text));
  if (!*joined) co_return map_command_error(joined->error());
  // The outcome name goes in unescaped, so it must stay free of quotes and backslashes.
  std::string out = "{\"outcome\":\"";
  out += excludes::outcome_name(**joined);
  out += "\"}";
  co_return answer_json(std::move(out));
}

}  // namespace

void register_exclude_commands(CommandRegistry& r) { r.job("reconcile_repo_excludes_cmd", reconcile_repo_excludes_cmd); }

}  // namespace app::commands
