// The clean estimates of a worktree and of a repository, and the clean of one worktree and of a
// repository's worktrees as tasks.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clean/estimate.h"
#include "core/clean/worktree_clean.h"
#include "core/listing/membership.h"
#include "core/paths/lexical.h"
#include "core/repos/clean/clean.h"
#include "core/repos/clean/estimate.h"
#include "core/state/storage.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"
#include "desktop/host/task_start.h"
#include "desktop/tasks/finish.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;

rt::Task<Reply> estimate_worktree_clean_cmd(CommandContext& ctx) {
  // Blocking jobs capture only references to the frame: g++ 12 corrupts owning captures there.
  const fs::path& repo = ctx.args.path("repoPath");
  const fs::path& worktree = ctx.args.path("worktreePath");
  auto joined = co_await ctx.app.runtime().blocking([&repo, &worktree]() -> errors::Result<clean::CleanEstimate> {
    auto canonical = listing::ensure_worktree_of_repo(repo, worktree);
    if (!canonical) return errors::fail(std::move(canonical.error()));
    return clean::estimate_worktree_clean(*canonical);
  });
  if (!joined) co_return map_command_error(join_error("estimate_worktree_clean", joined.error().text));
  co_return map_command_error(*joined, [](const clean::CleanEstimate& e) { return answer_json(clean::to_json(e).dump()); });
}

rt::Task<Reply> estimate_repo_clean_cmd(CommandContext& ctx) {
  const std::string& name = ctx.args.text("repoName");
  const fs::path& repo = ctx.args.path("repoPath");
  auto joined = co_await ctx.app.runtime().blocking([&name, &repo] { return repo_clean::estimate_repo_clean(name, repo); });
  if (!joined) co_return map_command_error(join_error("estimate_repo_clean", joined.error().text));
  co_return map_command_error(*joined, [](const repo_clean::RepoCleanEstimate& e) {
    auto j = repo_clean::to_json(e);
    return j ? answer_json(j->dump()) : reject_text("JSON error: " + j.error());
  });
}

struct CleanWorktreeArgs {
  std::string repo_name;
  fs::path repo, worktree;
  std::vector<std::string> only;
  bool force = false;
};

struct CleanRepoArgs {
  std::string repo_name;
  fs::path repo;
  std::vector<fs::path> selected;
  bool force = false;
};

// The repository's lock for a clean; none once the task has ended (no RepoLocks, or a cancellation
// that came while it waited for the lock). With the lock the task is running.
rt::Task<std::optional<rt::AsyncMutex::Guard>> lock_for_clean(App& app, tasks::TaskHandle& handle, const fs::path& repo) {
  auto locks = app.state<RepoLocks>();
  if (!locks) {
    handle.finish(tasks::TaskStatus::Failed, nullptr, not_registered("RepoLocks"));
    co_return std::nullopt;
  }
  auto repo_lock = locks->lock_for(repo);
  auto guard = co_await repo_lock->lock();
  if (handle.cancel_requested()) {
    handle.finish(tasks::TaskStatus::Cancelled, nullptr, std::nullopt);
    co_return std::nullopt;
  }
  handle.mark_running();
  co_return std::optional<rt::AsyncMutex::Guard>(std::move(guard));
}

rt::Task<void> clean_worktree_task(App& app, tasks::TaskHandle handle, CleanWorktreeArgs args) {
  auto guard = co_await lock_for_clean(app, handle, args.repo);
  if (!guard) co_return;
  const CleanWorktreeArgs& a = args;
  const tasks::TaskHandle* h = &handle;
  auto joined = co_await app.runtime().blocking([&a, h]() -> errors::Result<nlohmann::ordered_json> {
    const auto cancel = h->cancel_flag();
    auto r = clean::clean_worktree(
        a.repo, a.worktree, a.only, a.force, [h](const std::string& line) { events::emit_line(h->manager(), h->id(), line); },
        [cancel] { return cancel && cancel->load(); });
    if (!r) return errors::fail(std::move(r.error()));
    return clean::to_json(*r);
  });
  tasks::finish_from_result(handle, joined, "clean_worktree task");
}

rt::Task<void> clean_repo_task(App& app, tasks::TaskHandle handle, CleanRepoArgs args) {
  auto guard = co_await lock_for_clean(app, handle, args.repo);
  if (!guard) co_return;
  const CleanRepoArgs& a = args;
  const tasks::TaskHandle* h = &handle;
  auto joined = co_await app.runtime().blocking([&a, h]() -> errors::Result<nlohmann::ordered_json> {
    auto settings = state::load_app_state();
    if (!settings) return errors::fail(std::move(settings.error()));
    auto rules = clean::repo_clean_rules(settings->repos, a.repo_name);
    if (!rules) return errors::fail(std::move(rules.error()));
    const clean::CleanGuard g = clean::guard_from_settings(*settings, a.force);
    repo_clean::RepoCleanEmitter emitter(g.log_line, [h](nlohmann::ordered_json payload) { h->push_event(std::move(payload)); });
    const auto cancel = h->cancel_flag();
    auto r = repo_clean::clean_repo_space(a.repo_name, a.repo, *rules, a.selected,
                                          [cancel] { return cancel && cancel->load(); }, g, emitter);
    if (!r) return errors::fail(std::move(r.error()));
    return repo_clean::to_json(*r);
  });
  tasks::finish_from_result(handle, joined, "repo_clean task");
}

rt::Task<Reply> start_clean_worktree_task(CommandContext& ctx) {
  CleanWorktreeArgs a;
  a.repo_name = ctx.args.text("repoName");
  a.repo = ctx.args.path("repoPath");
  a.worktree = ctx.args.path("worktreePath");
  a.only = ctx.args.texts("only");
  a.force = ctx.args.flag("force");
  tasks::kind::CleanWorktree kind{.repo_name = a.repo_name,
                                  .alias = paths::file_name_text(a.worktree),
                                  .worktree_path = a.worktree};
  co_return start_task(ctx, std::move(kind), true, [a](App& app, tasks::TaskHandle handle) {
    return clean_worktree_task(app, std::move(handle), a);
  });
}

rt::Task<Reply> start_repo_clean_task(CommandContext& ctx) {
  CleanRepoArgs a;
  a.repo_name = ctx.args.text("repoName");
  a.repo = ctx.args.path("repoPath");
  a.selected = ctx.args.paths("selected");
  a.force = ctx.args.flag("force");
  const CleanRepoArgs& ca = a;
  auto checked = co_await ctx.app.runtime().blocking([&ca]() -> errors::Result<void> {
    std::error_code ec;
    if (!fs::is_directory(ca.repo, ec))
      return errors::fail(errors::RepoNotFound{.path = ca.repo, .cause = "repo path is not a directory"});
    auto settings = state::load_app_state();
    if (!settings) return errors::fail(std::move(settings.error()));
    auto rules = clean::repo_clean_rules(settings->repos, ca.repo_name);
    if (!rules) return errors::fail(std::move(rules.error()));
    return {};
  });
  if (!checked) co_return map_command_error(join_error("start_repo_clean_task", checked.error().text));
  if (!*checked) co_return map_command_error(checked->error());
  tasks::kind::CleanRepo kind{.repo_name = a.repo_name, .repo_path = a.repo};
  co_return start_task(ctx, std::move(kind), true, [a](App& app, tasks::TaskHandle handle) {
    return clean_repo_task(app, std::move(handle), a);
  });
}

}  // namespace

void register_clean_commands(CommandRegistry& r) {
  r.job("estimate_worktree_clean_cmd", estimate_worktree_clean_cmd);
  r.job("estimate_repo_clean_cmd", estimate_repo_clean_cmd);
  r.job("start_clean_worktree_task", start_clean_worktree_task);
  r.job("start_repo_clean_task", start_repo_clean_task);
}

}  // namespace app::commands
