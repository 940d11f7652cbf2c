// The IDE solution commands: the solutions of one worktree (built-in list, seven-day cache, bounded
// scan) and the command that drops cached lists.
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"
#include "desktop/host/task_start.h"
#include "desktop/worktrees/solution_cache.h"
#include "desktop/worktrees/solutions.h"

namespace app::commands {
namespace {

Reply solutions_reply(const std::vector<SolutionEntry>& entries) {
  std::string out;
  write_solution_entries(out, entries);
  return answer_json(std::move(out));
}

// Tries the sources from cheapest to dearest: the built-in list, if a repoName is given, then the
// cache, then a scan of the folder. forceScan skips the built-in answer only; the cache is still
// consulted.
rt::Task<Reply> scan_solutions_cmd(CommandContext& ctx) {
  auto lock = ctx.app.state<SolutionCacheLock>();
  if (!lock) co_return map_command_error(not_registered("SolutionCacheLock"));
  const std::filesystem::path& worktree = ctx.args.path("worktreePath");
  const bool force = ctx.args.opt_flag("forceScan").value_or(false);
  if (const std::string* repo = ctx.args.opt_text("repoName")) {
    // The list is parsed even under forceScan, so a list that cannot be read fails the command
    // whenever repoName is present.
    auto list = BuiltinSolutionsYaml::deserialize(builtin_solutions_text());
    if (!list) co_return map_command_error(list.error());
    if (!force)
      if (auto builtin = builtin_solutions(*list, *repo, worktree)) co_return solutions_reply(*builtin);
  }
  // One reading of the clock serves both the lookup and the store, so a new entry's age counts
  // from before the scan, however long it takes.
  const std::int64_t now = now_secs();
  if (auto cached = lookup_solutions(*lock, worktree, now)) co_return solutions_reply(*cached);

  auto scan_op = ctx.app.runtime().blocking([&worktree] { return scan_worktree_solutions(worktree); });
  auto scanned = co_await std::move(scan_op);
  if (!scanned) co_return map_command_error(join_error("scan_solutions", scanned.error().text));
  if (!*scanned) co_return map_command_error(scanned->error());
  // A worktree that is not there now may be created soon: its empty answer is not kept.
  std::error_code ec;
  // The error_code form does not throw; a folder that cannot be examined counts as absent, and its
  // result is answered but not stored.
  if (std::filesystem::is_directory(worktree, ec)) store_solutions(*lock, worktree, now, **scanned);
  co_return solutions_reply(**scanned);
}

rt::Task<Reply> invalidate_solution_cache_cmd(CommandContext& ctx) {
  auto lock = ctx.app.state<SolutionCacheLock>();
  if (!lock) co_return map_command_error(not_registered("SolutionCacheLock"));
  // The optional path list is handed on as it came, absent or not, and the outcome of the
  // invalidation is the answer.
  co_return map_command_error(invalidate_solutions(*lock, ctx.args.opt_paths("worktreePaths")));
}

}  // namespace

void register_solution_cache_commands(CommandRegistry& r) {
  r.job("scan_solutions_cmd", scan_solutions_cmd);
  r.job("invalidate_solution_cache_cmd", invalidate_solution_cache_cmd);
}

}  // namespace app::commands
