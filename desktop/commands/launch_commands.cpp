// The commands that open external programs on a worktree: a coding agent or a repository command in
// a console, a terminal, an IDE and a TortoiseGit dialog. None waits for what it started. Folders,
// paths, titles and program names travel as arguments; only a repository command is shell text.
#include <filesystem>
#include <string>

#include "core/tools/launch.h"
#include "core/logging.h"
#include "core/state/storage.h"
#include "core/text/unicode.h"
#include "core/tortoisegit_settings/install.h"
#include "desktop/agents/pre_trust.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"
#include "desktop/host/task_start.h"

namespace app::commands {
namespace {

namespace fs = std::filesystem;
using platform::launcher::KeepOpen;

constexpr std::string_view kLogTarget = "korvane_manager_lib::launch";

std::string text_of(const fs::path& p) { return text::utf8_lossy(p.native()); }

// A blocking job can fail on two levels: the job itself may not complete, which is reported as a
// join error under `op`, or it completes and carries the command's own result. The outer level is
// tested first because `*joined` exists only when the job completed.
template <class T>
Reply joined_reply(std::string_view op, const rt::Joined<errors::Result<T>>& joined) {
  if (!joined) return map_command_error(join_error(op, joined.error().text));
  return map_command_error(*joined);
}

// The repository is looked up before the pre-trust, so that an unknown one trusts no folder.
rt::Task<Reply> launch_tool_cmd(CommandContext& ctx) {
  auto lock = ctx.app.state<ClaudeLock>();
  if (!lock) co_return map_command_error(not_registered("ClaudeLock"));
  const std::string& repo = ctx.args.text("repoName");
  const std::string& tool = ctx.args.text("toolName");
  const fs::path& worktree = ctx.args.path("worktreePath");
  // The lambdas here capture references to arguments and locals. That holds because the coroutine
  // awaits each job before going on, so its frame is still alive while the job runs.
  auto found = co_await ctx.app.runtime().blocking([&repo]() -> errors::Result<void> {
    auto path = state::state_path();
    if (!path) return errors::fail(path.error());
    auto st = state::read_state_file(*path);
    if (!st) return errors::fail(st.error());
    if (!state::find_repo(*st, repo))
      return errors::fail(errors::io_error_msg("find repo " + repo + " in state.yaml", "repo no registrado"));
    return {};
  });
  if (!found || !*found) co_return joined_reply("launch_tool", found);
  // Nothing is read back from the pre-trust, so its outcome does not decide whether the tool
  // starts. It is awaited first so that the marking is over before the agent opens the folder.
  co_await pre_trust_workspace(ctx.app, *lock, tool, worktree);
  auto launched = co_await ctx.app.runtime().blocking(
      [&] { return launch::launch_agent_tool(repo, tool, worktree); });
  co_return joined_reply("launch_tool", launched);
}

rt::Task<Reply> run_repo_command_cmd(CommandContext& ctx) {
  const std::string& command = ctx.args.text("command");
  // The trimmed text serves only this test; the command is passed on as given, with its outer
  // blanks and line breaks.
  if (text::trim_white_space(command).empty())
    co_return map_command_error(errors::io_error_msg("run_repo_command", "the command is empty"));
  std::string title = launch::console_title(ctx.args.text("repoName"), ctx.args.text("commandName"));
  const fs::path& worktree = ctx.args.path("worktreePath");
  auto started = co_await ctx.app.runtime().blocking(
      [&] { return launch::start_plan(launch::repo_command_plan(command, worktree, title), command); });
  co_return joined_reply("run_repo_command", started);
}

rt::Task<Reply> open_terminal_cmd(CommandContext& ctx) {
  std::string title = launch::console_title(ctx.args.text("repoName"), ctx.args.text("alias"));
  std::string folder = text_of(ctx.args.path("worktreePath"));
  // Trailing slashes come off first, so "/x/wt/" is opened as "/x/wt"; the size test keeps a bare
  // "/" whole.
  auto started = co_await ctx.app.runtime().blocking([&]() -> errors::Result<void> {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // With an error code the folder test answers false instead of throwing, so a folder that
    // cannot be examined gets the same "not found" answer as an absent one.
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
      return errors::fail(errors::io_error_msg("open_terminal", "worktree folder not found: " + folder));
    std::string shell;
    std::optional<fs::path> shell_path;
    // pwsh wins over powershell. `shell` keeps the bare name for the terminal, `shell_path` the
    // full path for the console fallback.
    for (const char* name : {"pwsh", "powershell"})
      if ((shell_path = launch::find_on_path(name))) {
        shell = name;
        break;
      }
    platform::launcher::Plan terminal{platform::launcher::Mode::Terminal, {}, folder, {}, {}, KeepOpen::No};
    // Without a shell the argument list stays empty and the terminal is still tried; a missing
    // PowerShell becomes an error only when the terminal fails too.
    if (shell_path) terminal.argv.push_back(shell);
    auto opened = platform::launcher::execute(terminal);
    if (opened) return {};
    logging::warn(kLogTarget, "Windows Terminal (wt) did not start; falling back to the classic console",
                  {{"error", opened.error().message()}});
    if (!shell_path)
      return errors::fail(errors::io_error_msg("open_terminal", "no PowerShell found on PATH (pwsh or powershell)"));
    return launch::start_console_window({text_of(*shell_path), "-NoExit"}, folder, shell, title, {});
  });
  co_return joined_reply("open_terminal", started);
}

// One program name, or a path; never a command line.
bool one_program(std::string_view ide) {
  // Unsigned, because with a signed char the UTF-8 bytes from 0x80 up would be negative and be
  // refused as control characters.
  for (unsigned char c : ide)
    if (c < 0x20 || c == 0x7F) return false;
  // A path may hold blanks, a bare name may not: "code --new-window" is refused here.
  return launch::is_path_name(ide) || ide.find_first_of(" \t") == std::string_view::npos;
}

rt::Task<Reply> open_path_in_ide_cmd(CommandContext& ctx) {
  const fs::path& path = ctx.args.path("path");
  const std::string command(text::trim_white_space(ctx.args.text("command")));
  auto started = co_await ctx.app.runtime().blocking([&]() -> errors::Result<void> {
    std::string ide = command;
    // "code" counts as the default, not as an exact choice: like an empty command it gives cursor
    // when that is on PATH.
    if (ide.empty() || ide == "code") ide = launch::find_on_path("cursor") ? "cursor" : "code";
    if (!one_program(ide))
      return errors::fail(errors::io_error_msg("open_path_in_ide", "the IDE command must be one program name or path"));
    const std::string target = text_of(path);
    return launch::start_detached(ide, {target}, target);
  });
  co_return joined_reply("open_path_in_ide", started);
}

// Refuses the empty word, and "log;calc" at its semicolon. What passes is a to z only, so it
// cannot add a second switch to the "/command:" argument.
bool plain_word(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < 'a' || c > 'z') return false;
  return true;
}

rt::Task<Reply> launch_tortoisegit_cmd(CommandContext& ctx) {
  const std::string& command = ctx.args.text("command");
  if (!plain_word(command))
    co_return map_command_error(
        errors::io_error_msg("launch_tortoisegit", "the TortoiseGit command must be lower-case letters only"));
  auto lock = ctx.app.state<StateLock>();
  if (!lock) co_return map_command_error(not_registered("StateLock"));
  auto path = state::state_path();
  if (!path) co_return map_command_error(path.error());
  // The guard lives until the coroutine returns, so the app's own lock is held across the whole
  // job, and the settings file's lock is taken inside it. Other code that needs both must keep
  // this order.
  auto guard = co_await lock->mutex.lock();
  const std::string worktree = text_of(ctx.args.path("worktreePath"));
  const auto& p = *path;
  auto started = co_await ctx.app.runtime().blocking([&]() -> errors::Result<void> {
    // The lookup and the save of a newly found location happen under the settings file's lock.
    std::string proc;
    // The callback's value decides the write: false leaves the file alone when the location found
    // equals the remembered one, true saves the new one.
    auto saved = state::update_state_file(p, [&](state::AppState& st) -> errors::Result<bool> {
      auto found = tortoisegit_settings::locate_proc(tortoisegit_settings::proc_candidates(st.tortoisegit_path));
      if (!found) return errors::fail(std::move(found.error()));
      proc = std::move(*found);
      if (proc == st.tortoisegit_path) return false;
      st.tortoisegit_path = proc;
      return true;
    });
    // A failed lookup or save ends the command here, before any program is started.
    if (!saved) return errors::fail(std::move(saved.error()));
    return launch::start_detached(proc, {"/command:" + command, "/path:" + worktree}, worktree);
  });
  co_return joined_reply("launch_tortoisegit", started);
}

}  // namespace

void register_launch_commands(CommandRegistry& r) {
  r.job("launch_tool_cmd", launch_tool_cmd);
  r.job("run_repo_command_cmd", run_repo_command_cmd);
  r.job("open_terminal_cmd", open_terminal_cmd);
  r.job("open_path_in_ide_cmd", open_path_in_ide_cmd);
  r.job("launch_tortoisegit_cmd", launch_tortoisegit_cmd);
}

}  // namespace app::commands
