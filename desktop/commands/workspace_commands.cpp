// The quick reads answered on the calling thread: the workspace and the agents' sessions folders.
#include "core/json/write.h"
#include "core/state/storage.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/dispatch.h"
#include "desktop/workspace/work_root.h"
#include "desktop/workspace/workspace.h"

namespace app::commands {
namespace {

Reply get_workspace(CommandContext&) {
  auto path = state::state_path();
  if (!path) return map_command_error(path.error());
  auto st = state::read_state_file(*path);
  if (!st) return map_command_error(st.error());
  // This failure arrives as plain text and not as a core error, so it is answered through
  // reject_text instead of map_command_error.
  auto text = workspace_json(*st, user_home_dir());
  if (!text) return reject_text("JSON error: " + text.error());
  return answer_json(std::move(*text));
}

Reply get_sessions_root_dir(CommandContext& ctx) {
  auto dir = sessions_root_dir(ctx.args.text("tool"));
  if (!dir) return map_command_error(dir.error());
  // There are two ways to fail: the call above reports an error, or it succeeds with no folder.
  // The second becomes an I/O error here, because **dir may be read only when a folder is present.
  if (!*dir)
    return map_command_error(
        errors::io_error_msg("resolve the sessions root folder", "could not resolve the user profile"));
  return answer_text(json_write::path_lossy(**dir));
}

}  // namespace

void register_workspace_commands(CommandRegistry& r) {
  // Both bodies return a plain Reply and not a task, so they have no point at which to wait for a
  // blocking job.
  r.inline_body("get_workspace", get_workspace);
  r.inline_body("get_sessions_root_dir", get_sessions_root_dir);
}

}  // namespace app::commands
