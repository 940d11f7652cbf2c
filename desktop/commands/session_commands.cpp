// The agent session commands: the lists, the reads of one transcript, renaming, deleting and
// resuming, each through the provider of its tool text and on the blocking pool. A session path
// from the window is used only as the provider's check answers it.
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/write.h"
#include "core/tools/launch.h"
#include "core/logging.h"
#include "core/sessions/provider.h"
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
using ProviderPtr = std::unique_ptr<sessions::SessionProvider>;

constexpr std::string_view kLogTarget = "korvane_manager_lib::sessions";

// Turns the null that stands for an unknown tool into an error, so callers past their check hold a
// usable provider, which they own.
errors::Result<ProviderPtr> provider_of(std::string_view tool) {
  auto p = sessions::provider_for_tool(tool);
  if (!p) return errors::fail(sessions::unsupported_tool(tool));
  return p;
}

// Also handed to map_command_error as the function that formats a successful result, which is why
// it takes the value alone and returns a finished reply.
template <class T>
Reply answer_object(const T& value) {
  std::string out;
  value.serialize(out);
  return answer_json(std::move(out));
}

template <class T>
Reply answer_rows(const std::vector<T>& rows) {
  std::string out;
  sessions::serialize_list(rows, out);
  return answer_json(std::move(out));
}

// The provider and the checked path, then `use` of both.
template <class Use>
Reply with_checked_path(CommandContext& ctx, Use&& use) {
  // The tool is settled first, because the path check belongs to its provider: a good path of one
  // tool is refused under another. `use` gets references to locals of this call, so it must finish
  // with them before it returns.
  auto p = provider_of(ctx.args.text("tool"));
  if (!p) return map_command_error(p.error());
  auto checked = (*p)->validate_session_path(ctx.args.path("path"));
  if (!checked) return map_command_error(checked.error());
  return use(**p, *checked);
}

// Not a coroutine itself: it hands back the task of on_blocking. The lambda holds ctx by
// reference, so ctx has to live until that task is done. The remaps let sessions recorded under a
// repository's former path turn up in its present folder.
rt::Task<Reply> list_sessions(CommandContext& ctx) {
  return on_blocking(ctx, "list_sessions", [&ctx]() -> Reply {
    auto p = provider_of(ctx.args.text("tool"));
    if (!p) return map_command_error(p.error());
    auto rows = (*p)->list_for_folder(ctx.args.path("worktreePath"), session_remaps());
    if (!rows) return map_command_error(rows.error());
    return answer_rows(*rows);
  });
}

rt::Task<Reply> list_all_sessions(CommandContext& ctx) {
  return on_blocking(ctx, "list_all_sessions", [&ctx]() -> Reply {
    auto p = provider_of(ctx.args.text("tool"));
    if (!p) return map_command_error(p.error());
    // Collected once ahead of the loop, so each row costs only a lookup and not another survey of
    // the repositories.
    const auto named = managed_roots_with_names();
    auto rows = (*p)->list_all(session_remaps());
    if (!rows) return map_command_error(rows.error());
    std::string out = "[";
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const sessions::ListedSession& row = (*rows)[i];
      if (i > 0) out += ',';
      row.serialize(out);
      // Reopens the finished object to add one member: {"id":"a"} loses its brace, then becomes
      // {"id":"a","repoName":"api"}. This relies on serialize ending in the closing brace and on
      // the row having at least one member, since a comma follows.
      out.pop_back();  // the row's closing brace; "repoName" comes last
      out += ",\"repoName\":";
      // A session whose folder lies under no managed root still gets the member, as null, so the
      // rows all have the same shape.
      if (auto name = managed_root_name(named, fs::path(row.summary.cwd))) json_write::append_string_lossy(out, *name);
      else out += "null";
      out += '}';
    }
    out += ']';
    return answer_json(std::move(out));
  });
}

rt::Task<Reply> read_session(CommandContext& ctx) {
  return on_blocking(ctx, "read_session", [&ctx] {
    return with_checked_path(ctx, [](const sessions::SessionProvider& p, const fs::path& path) {
      return map_command_error(p.read_session(path), answer_object<sessions::SessionTranscript>);
    });
  });
}

rt::Task<Reply> read_session_manifest(CommandContext& ctx) {
  return on_blocking(ctx, "read_session_manifest", [&ctx] {
    return with_checked_path(ctx, [](const sessions::SessionProvider& p, const fs::path& path) {
      return map_command_error(p.transcript_manifest(path), answer_object<sessions::SessionManifest>);
    });
  });
}

rt::Task<Reply> read_session_page(CommandContext& ctx) {
  return on_blocking(ctx, "read_session_page", [&ctx] {
    return with_checked_path(ctx, [&ctx](const sessions::SessionProvider& p, const fs::path& path) {
      // A null pointer means that no cursor was given; otherwise the number is copied into the
      // optional. Revision and section are passed on as received for the provider to judge.
      const std::uint64_t* cursor = ctx.args.opt_u64("cursor");
      auto page = p.transcript_page(path, ctx.args.text("revision"), ctx.args.text("section"),
                                    cursor ? std::optional<std::uint64_t>(*cursor) : std::nullopt);
      return map_command_error(page, answer_object<sessions::TranscriptPage>);
    });
  });
}

// The provider's rename yields no value, so success is answered as null, as in delete_session.
rt::Task<Reply> rename_session(CommandContext& ctx) {
  return on_blocking(ctx, "rename_session", [&ctx] {
    return with_checked_path(ctx, [&ctx](const sessions::SessionProvider& p, const fs::path& path) {
      return map_command_error(p.rename(path, ctx.args.text("newTitle")));
    });
  });
}

rt::Task<Reply> delete_session(CommandContext& ctx) {
  return on_blocking(ctx, "delete_session", [&ctx] {
    return with_checked_path(ctx, [](const sessions::SessionProvider& p, const fs::path& path) {
      return map_command_error(p.delete_session(path));
    });
  });
}

// Deletes what it can and answers the paths that failed, so an empty array means full success.
// Only an unknown tool fails the command as a whole, and that happens before the first deletion.
rt::Task<Reply> delete_sessions(CommandContext& ctx) {
  return on_blocking(ctx, "delete_sessions", [&ctx]() -> Reply {
    auto p = provider_of(ctx.args.text("tool"));
    if (!p) return map_command_error(p.error());
    std::string out = "[";
    bool first = true;
    for (const fs::path& path : ctx.args.paths("paths")) {
      auto checked = (*p)->validate_session_path(path);
      // A path refused by the check and a deletion that failed end up in the same result, so both
      // are logged and listed alike, and the loop goes on with the next path.
      errors::Result<void> deleted = checked ? (*p)->delete_session(*checked) : errors::fail(checked.error());
      if (deleted) continue;
      const std::string shown = json_write::path_lossy(path);
      logging::warn(kLogTarget, "delete_sessions: failed " + shown + ": " + errors::fmt_core_error(deleted.error()));
      if (!first) out += ',';
      first = false;
      json_write::append_string_lossy(out, shown);
    }
    out += ']';
    return answer_json(std::move(out));
  });
}

// Resume ids travel as one argument, but an id that reads as an option or holds anything beyond
// letters, digits, '-', '_' and '.' is no session id.
bool plain_session_id(std::string_view id) {
  // "s-1.a" passes; "-r" fails at its first character and "a b" at the space. The ranges are
  // spelled out so that the locale plays no part, and any byte of a non-ASCII letter fails.
  if (id.empty() || id.front() == '-') return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                    c == '.';
    if (!ok) return false;
  }
  return true;
}

rt::Task<Reply> continue_session(CommandContext& ctx) {
  auto lock = ctx.app.state<ClaudeLock>();
  if (!lock) co_return map_command_error(not_registered("ClaudeLock"));
  // References into ctx, used on both sides of the waits below, so ctx must outlive the whole
  // coroutine.
  const std::string& tool = ctx.args.text("tool");
  const fs::path& cwd = ctx.args.path("cwd");
  // Has to be finished before the job starts, because the job opens the console in this folder.
  co_await pre_trust_workspace(ctx.app, *lock, tool, cwd);
  auto job = on_blocking(ctx, "continue_session", [&ctx, &tool, &cwd]() -> Reply {
    auto p = provider_of(tool);
    if (!p) return map_command_error(p.error());
    const std::string context = "continue session in " + json_write::path_lossy(cwd);
    // The error code overload does not throw: a folder that cannot be examined counts as not being
    // a directory and gets the same answer as a deleted one.
    std::error_code ec;
    if (!fs::is_directory(cwd, ec)) return map_command_error(errors::io_error_msg(context, "the session folder no longer exists"));
    const std::string& id = ctx.args.text("sessionId");
    if (!plain_session_id(id)) return map_command_error(errors::io_error_msg(context, "invalid session id"));
    // The name only goes into the console title, so a folder outside the managed roots can still
    // be resumed.
    const auto name = managed_root_name(managed_roots_with_names(), cwd);
    return map_command_error(
        launch::open_tool_console(tool, (*p)->resume_args(id), cwd, launch::console_title(name.value_or(""), tool), {}));
  });
  // Awaited apart from the call: g++ 12 destroys temporaries of a co_await expression twice.
  Reply reply = co_await std::move(job);
  co_return reply;
}

}  // namespace

// These names are what the window calls. They match the names the handlers pass to on_blocking, so
// a renamed command has to change in both places.
void register_session_commands(CommandRegistry& r) {
  r.job("list_sessions", list_sessions);
  r.job("list_all_sessions", list_all_sessions);
  r.job("read_session", read_session);
  r.job("read_session_manifest", read_session_manifest);
  r.job("read_session_page", read_session_page);
  r.job("rename_session", rename_session);
  r.job("delete_session", delete_session);
  r.job("delete_sessions", delete_sessions);
  r.job("continue_session", continue_session);
}

}  // namespace app::commands
