// Questions about one repository's branches and head, and the repositories folder of the work root.
#include <system_error>

#include "core/engine/branches.h"
#include "core/engine/git_ops.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/workspace/work_root.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;

// Failure comes in two layers: the outer Result tells whether the blocking job finished at all,
// the inner one carries what the engine answered, such as a folder that is not a repository.
rt::Task<Reply> list_branches(CommandContext& ctx) {
  const fs::path& repo = ctx.args.path("repoPath");
  // The job borrows repo from ctx.args, which holds because this coroutine stays suspended until
  // the job ends; ctx must outlive both.
  auto joined = co_await ctx.app.runtime().blocking([&repo] { return engine::git_ops::list_branches(repo); });
  if (!joined) co_return map_command_error(join_error("", joined.error().text));
  co_return map_command_error(*joined, [](const std::vector<engine::git_ops::BranchInfo>& branches) {
    return answer_json(engine::git_ops::branches_to_json(branches));
  });
}

rt::Task<Reply> branch_exists(CommandContext& ctx) {
  const fs::path& repo = ctx.args.path("repoPath");
  const std::string& name = ctx.args.text("name");
  auto joined = co_await ctx.app.runtime().blocking([&repo, &name] { return engine::git_ops::branch_exists(repo, name); });
  if (!joined) co_return map_command_error(join_error("", joined.error().text));
  co_return map_command_error(*joined, [](bool found) { return answer_bool(found); });
}

rt::Task<Reply> get_repo_head(CommandContext& ctx) {
  const fs::path& repo = ctx.args.path("repoPath");
  auto joined = co_await ctx.app.runtime().blocking([&repo] { return engine::git_ops::repo_head(repo); });
  if (!joined) co_return map_command_error(join_error("", joined.error().text));
  // A head that cannot be given becomes a null answer, not an error, unlike the two commands
  // above.
  co_return *joined ? answer_text(**joined) : answer_null();
}

errors::Result<fs::path> ensure_repos_dir() {
  const fs::path root = work_root();
  // An empty root must stop here, or the folder would be made relative to the current directory.
  if (root.empty())
    return errors::fail(errors::Io{.context = "resolve the repos folder", .cause = "work root no configurado"});
  fs::path dir = root / "repos";
  std::error_code ec;
  // An existing folder is no error for create_directories, so repeated calls give the same path.
  // Passing ec turns file system failures into an Io error instead of an exception.
  fs::create_directories(dir, ec);
  if (ec) return errors::fail(errors::Io{.context = "create " + dir.string(), .cause = ec.message()});
  return dir;
}

rt::Task<Reply> ensure_repos_dir_cmd(CommandContext& ctx) {
  auto joined = co_await ctx.app.runtime().blocking([] { return ensure_repos_dir(); });
  if (!joined) co_return map_command_error(join_error("ensure_repos_dir", joined.error().text));
  co_return map_command_error(*joined, [](const fs::path& dir) { return answer_path(dir); });
}

}  // namespace

// Callers find each command by the string given here; ensure_repos_dir is bound to the coroutine,
// not to the helper that bears the same name.
void register_branch_commands(CommandRegistry& r) {
  r.job("list_branches", list_branches);
  r.job("branch_exists", branch_exists);
  r.job("get_repo_head", get_repo_head);
  r.job("ensure_repos_dir", ensure_repos_dir_cmd);
}

}  // namespace app::commands
