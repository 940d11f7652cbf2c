// The worktree export command and its task: the window's description of a worktree goes into a zip
// archive with its session logs and chosen changed files.
#include <any>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/listing/records.h"
#include "core/sessions/provider.h"
#include "core/text/utf8.h"
#include "core/worktrees/export_zip.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/task_start.h"
#include "desktop/workspace/work_root.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;
namespace js = json_strict;

// Owns copies of everything the export needs, so the task does not depend on the command's
// arguments once it has started.
struct ExportJob {
  std::string tool;
  listing::WorktreeInfo wt;
  std::optional<state::WorktreeAppearance> appearance;
  fs::path dest;
  std::vector<std::string> changes;
};

// The command takes the argument out as listing::WorktreeInfo, so the any must hold exactly that
// type. A decoding error passes through unchanged.
js::Decoded<std::any> read_worktree_info_any(const js::Node& n) {
  auto v = listing::read_worktree_info(n);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::any(std::move(*v));
}

// The worktree's Claude Code sessions, listed and read by the Claude provider.
worktrees::export_zip::SessionSource claude_sessions() {
  // Both callbacks below capture this shared pointer, so the provider lives as long as either of
  // them does.
  std::shared_ptr<sessions::SessionProvider> provider = sessions::provider_for_tool("claude");
  return worktrees::export_zip::SessionSource{
      .projects_root = provider->sessions_root(),
      .list = [provider](const fs::path& folder, const worktrees::export_zip::ManagedRoots& roots)
          -> errors::Result<std::vector<worktrees::export_zip::SessionSummary>> {
        auto listed = provider->list_for_folder(folder, session_remaps(roots));
        if (!listed) return errors::fail(std::move(listed.error()));
        std::vector<worktrees::export_zip::SessionSummary> out;
        out.reserve(listed->size());
        // The listed summaries are moved from, which is fine because the list is dropped when this
        // callback returns.
        for (sessions::SessionSummary& s : *listed)
          out.push_back({.id = std::move(s.id), .title = std::move(s.title), .created = s.created,
                         .last_activity = s.last_activity, .path = fs::path(std::move(s.path))});
        return out;
      },
      .read = [provider](const fs::path& session) -> errors::Result<worktrees::export_zip::SessionDetail> {
        auto t = provider->read_session(session);
        if (!t) return errors::fail(std::move(t.error()));
        return worktrees::export_zip::SessionDetail{.title = std::move(t->title), .model = std::move(t->model),
                                              .message_count = t->message_count};
      }};
}

errors::Result<worktrees::export_zip::ExportSummary> run_export(const ExportJob& job) {
  const auto roots = managed_roots();
  return worktrees::export_zip::export_worktree(job.dest, job.tool, job.wt, job.appearance, job.changes, roots,
                                          claude_sessions());
}

// The job is taken by value so that it lives in the coroutine's frame; the reference handed to the
// blocking pool stays valid across the wait.
rt::Task<void> export_worktree_body(App& app, tasks::TaskHandle handle, ExportJob job) {
  handle.mark_running();
  const ExportJob& ref = job;
  auto joined = co_await app.runtime().blocking([&ref] { return run_export(ref); });
  // Two layers of failure: here the blocking job itself did not deliver, below the export ran and
  // returned an error.
  if (!joined) {
    handle.finish(tasks::TaskStatus::Failed, nullptr,
                  errors::Internal{.context = "export_worktree task", .cause = joined.error().text});
    co_return;
  }
  if (!*joined) {
    // An abort by the user ends the task as Cancelled with no error attached; other export errors
    // end it as Failed and carry the error.
    const bool aborted = joined->error().kind() == errors::Kind::UserAborted;
    handle.finish(aborted ? tasks::TaskStatus::Cancelled : tasks::TaskStatus::Failed, nullptr,
                  aborted ? std::nullopt : std::optional<errors::CoreError>(std::move(joined->error())));
    co_return;
  }
  const worktrees::export_zip::ExportSummary& summary = **joined;
  tasks::JsonPtr outcome;
  // JSON text must be UTF-8 and nlohmann throws when it serializes anything else. For a
  // destination with other bytes the task still completes, with a null outcome.
  if (text::valid_utf8(summary.dest.native())) {
    nlohmann::json value = {{"dest", summary.dest.native()},
                            {"sessionCount", summary.session_count},
                            {"changeCount", summary.change_count}};
    outcome = std::make_shared<const nlohmann::json>(std::move(value));
  }
  handle.finish(tasks::TaskStatus::Completed, std::move(outcome), std::nullopt);
}

rt::Task<Reply> start_export_worktree_task(CommandContext& ctx) {
  ExportJob job{.tool = ctx.args.text("tool"),
                .wt = ctx.args.value<listing::WorktreeInfo>("wt"),
                .appearance = std::nullopt,
                .dest = ctx.args.path("dest"),
                .changes = ctx.args.texts("changes")};
  // A missing or null appearance leaves the field empty.
  if (const auto* given = ctx.args.opt_value<state::WorktreeAppearance>("appearance")) job.appearance = *given;
  // The names and the destination are copied, not moved, because the job is captured whole just
  // below.
  tasks::kind::ExportWorktree kind{.repo_name = job.wt.repo_name, .alias = job.wt.alias, .dest = job.dest};
  // The body gets its own copy of the job as a coroutine parameter, so it does not depend on this
  // lambda staying alive.
  co_return start_task(ctx, std::move(kind), false, [job](App& app, tasks::TaskHandle handle) {
    return export_worktree_body(app, std::move(handle), job);
  });
}

}  // namespace

void register_export_commands(CommandRegistry& r) {
  r.value_reader("WorktreeInfo", read_worktree_info_any);
  r.job("start_export_worktree_task", start_export_worktree_task);
}

}  // namespace app::commands
