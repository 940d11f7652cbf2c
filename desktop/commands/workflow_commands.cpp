// The workflow reads of the workflows screen (status, list, types, detail, sessions), the documents
// browser, the display-name rename and opening Claude Code in a workflow folder. Each runs its file
// work on the blocking pool; the changes of documents and names hold the workflow's lock.
#include <filesystem>
#include <string>

#include "core/json/write.h"
#include "core/tools/launch.h"
#include "core/logging.h"
#include "core/sessions/provider.h"
#include "core/state/storage.h"
#include "core/workflows/detail.h"
#include "core/workflows/docs.h"
#include "core/workflows/listing.h"
#include "core/workflows/manifest.h"
#include "core/workflows/rename.h"
#include "core/workflows/sessions.h"
#include "core/workflows/types.h"
#include "desktop/agents/pre_trust.h"
#include "desktop/commands/on_blocking.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"
#include "desktop/host/task_start.h"
#include "desktop/workspace/work_root.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "korvane_manager_lib::workflows";

// The text is already rendered JSON and is passed on as it is; only a failure to write it turns
// into a rejection.
Reply written(const std::expected<std::string, std::string>& text) {
  return text ? answer_json(*text) : reject_text("JSON error: " + text.error());
}

// Awaits the job directly instead of using on_blocking, because a job that didn't come back is
// only logged here and answered with the status of an empty result. The caller gets no error in
// that case.
rt::Task<Reply> workflows_status_cmd(CommandContext& ctx) {
  auto job = ctx.app.runtime().blocking([] { return workflows::status_json(workflows::workflows_status(workflows_root())); });
  auto joined = co_await std::move(job);
  if (joined) co_return answer_json(std::move(*joined));
  logging::warn(kLogTarget, "workflows_status: join failed: " + joined.error().text);
  co_return answer_json(workflows::status_json({}));
}

rt::Task<Reply> list_workflows_cmd(CommandContext& ctx) {
  return on_blocking(ctx, "list_workflows", [] {
    workflows::WorkflowScan scan = workflows::scan_workflows(workflows_root());
    // The statistics are filled into the scan in place. Without a provider the workflows are still
    // listed, just without this step.
    if (auto provider = sessions::provider_for_tool("claude"))
      workflows::fill_session_stats(scan.workflows, *provider, session_remaps());
    return answer_json(workflows::listing_json(scan));
  });
}

// Needs both the workflow types and the repositories from the state file; the first of the three
// loads to fail decides the error, and no partial list is answered.
rt::Task<Reply> list_workflow_types_cmd(CommandContext& ctx) {
  return on_blocking(ctx, "list_workflow_types", []() -> Reply {
    auto types = load_workflow_types();
    if (!types) return map_command_error(types.error());
    auto state_file = state::state_path();
    if (!state_file) return map_command_error(state_file.error());
    auto settings = state::read_state_file(*state_file);
    if (!settings) return map_command_error(settings.error());
    return answer_json(workflows::types_json(types->second.types, settings->repos));
  });
}

rt::Task<Reply> get_workflow_cmd(CommandContext& ctx) {
  // The function returns before the job has run, so ctx must outlive the returned task. Capturing
  // it by reference is sound because ctx is itself a reference to an object owned by the caller.
  return on_blocking(ctx, "get_workflow", [&ctx]() -> Reply {
    auto loaded = workflows::load_workflow(workflows_root(), ctx.args.text("slug"));
    if (!loaded) return map_command_error(loaded.error());
    return written(workflows::detail_json(*loaded, workflows::required_names_of_type(loaded->manifest.type_id)));
  });
}

// The documents folder of the workflow `slug`, then `use` of it.
template <class Use>
Reply with_docs_dir(CommandContext& ctx, Use&& use) {
  // The workflow is loaded anew on each call, as its manifest names the documents folder. Since
  // use runs before this returns, it may take the path by reference. It reads files, so callers
  // run it on the blocking pool.
  auto loaded = workflows::load_workflow(workflows_root(), ctx.args.text("slug"));
  if (!loaded) return map_command_error(loaded.error());
  return use(loaded->path / loaded->manifest.docs_dir);
}

rt::Task<Reply> list_workflow_docs_cmd(CommandContext& ctx) {
  return on_blocking(ctx, "list_workflow_docs", [&ctx] {
    return with_docs_dir(ctx, [&ctx](const fs::path& docs) {
      // An error becomes the error reply; the lambda is applied to a successful result only and
      // renders its rows.
      return map_command_error(workflows::docs::list_docs(docs, ctx.args.text("relDir")),
                               [](const auto& rows) { return answer_json(workflows::docs::entries_json(rows)); });
    });
  });
}

rt::Task<Reply> read_workflow_doc_cmd(CommandContext& ctx) {
  return on_blocking(ctx, "read_workflow_doc", [&ctx] {
    return with_docs_dir(ctx, [&ctx](const fs::path& docs) {
      return map_command_error(workflows::docs::read_doc(docs, ctx.args.text("relPath")),
                               [](const auto& content) { return answer_json(workflows::docs::content_json(content)); });
    });
  });
}

// The body under the workflow's lock, taken for the slug as sent before anything is checked.
template <class Body>
rt::Task<Reply> under_workflow_lock(CommandContext& ctx, std::string_view op, Body body) {
  // The body is taken by value and so moves into this coroutine's frame; callers can pass a
  // temporary lambda and return the task at once.
  auto locks = ctx.app.state<WorkflowLocks>();
  if (!locks) co_return map_command_error(not_registered("WorkflowLocks"));
  auto lock = locks->lock_for(ctx.args.text("slug"));
  // Waiting for the lock happens before the blocking job is created, so a queued change doesn't
  // occupy a pool thread. The guard then lives until the reply is ready.
  auto guard = co_await lock->lock();
  auto job = on_blocking(ctx, op, std::move(body));
  Reply reply = co_await std::move(job);
  co_return reply;
}

rt::Task<Reply> delete_workflow_doc_cmd(CommandContext& ctx) {
  return under_workflow_lock(ctx, "delete_workflow_doc", [&ctx] {
    // The manifest is loaded inside the lock, so the documents folder is the one in force when the
    // deletion runs, not when the command arrived.
    return with_docs_dir(ctx, [&ctx](const fs::path& docs) {
      return map_command_error(workflows::docs::delete_doc(docs, ctx.args.text("relPath")));
    });
  });
}

rt::Task<Reply> rename_workflow_doc_cmd(CommandContext& ctx) {
  return under_workflow_lock(ctx, "rename_workflow_doc", [&ctx] {
    return with_docs_dir(ctx, [&ctx](const fs::path& docs) {
      // relPath names the present document and newName its new name; both are checked, if at all,
      // by rename_doc under the lock.
      return map_command_error(
          workflows::docs::rename_doc(docs, ctx.args.text("relPath"), ctx.args.text("newName")));
    });
  });
}

rt::Task<Reply> rename_workflow_cmd(CommandContext& ctx) {
  // Validated before the lock is taken, so a bad name is refused without waiting for other work on
  // the workflow.
  auto name = workflows::validate_workflow_name(ctx.args.text("newName"));
  if (!name) co_return map_command_error(name.error());
  // The body refers to the local name, so this function has to be a coroutine that awaits the job.
  // Returning the task directly, as the document commands do, would leave the reference dangling.
  // The name is moved out, which is fine as the body runs once.
  auto job = under_workflow_lock(ctx, "rename_workflow", [&ctx, &name] {
    return map_command_error(workflows::rename_workflow(workflows_root(), ctx.args.text("slug"), std::move(*name)));
  });
  Reply reply = co_await std::move(job);
  co_return reply;
}

rt::Task<Reply> list_workflow_sessions_cmd(CommandContext& ctx) {
  return on_blocking(ctx, "list_workflow_sessions", [&ctx]() -> Reply {
    auto loaded = workflows::load_workflow(workflows_root(), ctx.args.text("slug"));
    if (!loaded) return map_command_error(loaded.error());
    auto provider = sessions::provider_for_tool("claude");
    // Unlike the listing, which goes on without a provider, this command has nothing to answer
    // without one and reports the tool as unsupported.
    if (!provider) return map_command_error(sessions::unsupported_tool("claude"));
    auto rows = provider->list_for_folder(loaded->path, session_remaps());
    if (!rows) return map_command_error(rows.error());
    return answer_json(workflows::sessions_json(workflows::group_sessions(*loaded, std::move(*rows))));
  });
}

rt::Task<Reply> launch_workflow_session_cmd(CommandContext& ctx) {
  // Checked first, so that nothing is loaded or launched when the lock isn't registered.
  auto lock = ctx.app.state<ClaudeLock>();
  if (!lock) co_return map_command_error(not_registered("ClaudeLock"));
  const std::string& slug = ctx.args.text("slug");
  // Written by the first job and read only after that job has been awaited, so the two threads
  // never use it at the same time.
  fs::path folder;
  auto resolve = on_blocking(ctx, "launch_workflow_session resolve", [&slug, &folder]() -> Reply {
    auto loaded = workflows::load_workflow(workflows_root(), slug);
    if (!loaded) return map_command_error(loaded.error());
    folder = loaded->path;
    return answer_null();
  });
  Reply resolved = co_await std::move(resolve);
  // A workflow that can't be loaded ends the command here with that error, while folder is still
  // empty.
  if (!resolved.ok) co_return resolved;
  // Has to come after the folder is known and before the tool starts in it. No result is looked
  // at, so the launch follows in any case.
  co_await pre_trust_workspace(ctx.app, *lock, "claude", folder);
  // The slug goes along as the first argument of the launch, and the workflow's own folder, not
  // its documents folder, is where the tool opens.
  auto launch = on_blocking(ctx, "launch_workflow_session", [&slug, &folder] {
    return map_command_error(launch::launch_agent_tool(slug, "claude", folder));
  });
  Reply reply = co_await std::move(launch);
  co_return reply;
}

}  // namespace

// Each string is the name a caller sends. The handlers read their arguments by key when they run,
// so a changed key shows up only at run time.
void register_workflow_commands(CommandRegistry& r) {
  r.job("workflows_status_cmd", workflows_status_cmd);
  r.job("list_workflows_cmd", list_workflows_cmd);
  r.job("list_workflow_types_cmd", list_workflow_types_cmd);
  r.job("get_workflow_cmd", get_workflow_cmd);
  r.job("list_workflow_docs_cmd", list_workflow_docs_cmd);
  r.job("read_workflow_doc_cmd", read_workflow_doc_cmd);
  r.job("delete_workflow_doc_cmd", delete_workflow_doc_cmd);
  r.job("rename_workflow_doc_cmd", rename_workflow_doc_cmd);
  r.job("rename_workflow_cmd", rename_workflow_cmd);
  r.job("list_workflow_sessions_cmd", list_workflow_sessions_cmd);
  r.job("launch_workflow_session_cmd", launch_workflow_session_cmd);
}

}  // namespace app::commands
