// Fetching a repository or a worktree branch's remote, and setting a branch's upstream. The command
// table asks for a policy reconcile pass after each of them, whatever the outcome.
#include "core/engine/fetch_upstream.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"
#include "desktop/host/task_start.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;
namespace fetch_upstream = engine::fetch_upstream;

// Takes no repository lock, unlike set_branch_upstream below.
rt::Task<Reply> fetch_repo(CommandContext& ctx) {
  // A reference into the command's arguments; the lambda may use it because this coroutine waits
  // for the blocking job before it ends.
  const fs::path& repo = ctx.args.path("repoPath");
  auto joined = co_await ctx.app.runtime().blocking([&repo] { return fetch_upstream::fetch_repo(repo); });
  // A failed join means the blocking job did not deliver; the result of the fetch itself is inside
  // *joined and is answered below.
  if (!joined) co_return map_command_error(join_error("fetch_repo", joined.error().text));
  co_return map_command_error(*joined);
}

rt::Task<Reply> fetch_remote_for_branch(CommandContext& ctx) {
  const fs::path& worktree = ctx.args.path("worktreePath");
  const std::string& branch = ctx.args.text("branch");
  const std::string& remote = ctx.args.text("remote");
  auto joined = co_await ctx.app.runtime().blocking(
      [&worktree, &branch, &remote] { return fetch_upstream::fetch_remote_for_branch(worktree, branch, remote); });
  if (!joined) co_return map_command_error(join_error("fetch_remote_for_branch", joined.error().text));
  // The function given here turns a successful result into JSON; a failed fetch is answered as an
  // error without calling it.
  co_return map_command_error(
      *joined, [](const fetch_upstream::FetchRemoteResult& r) { return answer_json(fetch_upstream::to_json(r)); });
}

// The lock is chosen by repoPath while the change is made in worktreePath, so calls for two
// worktrees that name the same repository path wait for each other.
rt::Task<Reply> set_branch_upstream(CommandContext& ctx) {
  // Checked before anything is changed: without the lock registry the command answers with an
  // error and leaves the branch alone.
  auto locks = ctx.app.state<RepoLocks>();
  if (!locks) co_return map_command_error(not_registered("RepoLocks"));
  const fs::path& worktree = ctx.args.path("worktreePath");
  const std::string& branch = ctx.args.text("branch");
  const std::string& upstream = ctx.args.text("upstream");
  auto repo_lock = locks->lock_for(ctx.args.path("repoPath"));
  auto guard = co_await repo_lock->lock();
  auto joined = co_await ctx.app.runtime().blocking(
      [&worktree, &branch, &upstream] { return fetch_upstream::set_branch_upstream(worktree, branch, upstream); });
  // Released as soon as the blocking job is over, before the results are checked, so the error
  // answers do not hold up the next caller.
  guard.unlock();
  if (!joined) co_return map_command_error(join_error("set_branch_upstream", joined.error().text));
  co_return map_command_error(*joined);
}

}  // namespace

void register_fetch_commands(CommandRegistry& r) {
  r.job("fetch_repo", fetch_repo);
  r.job("fetch_remote_for_branch", fetch_remote_for_branch);
  r.job("set_branch_upstream", set_branch_upstream);
}

}  // namespace app::commands
