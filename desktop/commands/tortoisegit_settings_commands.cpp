// The TortoiseGit settings commands: preview, apply and export of profiles, and the status. Each
// runs its whole job on the blocking pool under the lock of TortoiseGitSettingsState.
#include "core/tortoisegit_settings/settings.h"
#include "core/tortoisegit_settings/status.h"
#include "desktop/commands/register_all.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/task_start.h"
#include "desktop/startup/boot/tortoisegit_settings_state.h"

namespace app::commands {
namespace {

namespace tgs = tortoisegit_settings;

// Two results are nested here. The outer one fails when the job could not be joined and is
// reported as an io error; the inner one is the job's own outcome.
template <class T>
Reply settings_reply(const rt::Joined<errors::Result<T>>& joined) {
  if (!joined) return map_command_error(errors::io_error_msg("join TortoiseGit settings task", joined.error().text));
  // With no value to send, success and failure of the job both go through map_command_error.
  if constexpr (std::is_void_v<T>) {
    return map_command_error(*joined);
  } else {
    if (!*joined) return map_command_error(joined->error());
    return answer_json(**joined);
  }
}

// Runs f(state) on the blocking pool with the shared object.
template <class F>
rt::Task<Reply> with_state(CommandContext& ctx, F f) {
  auto state = ctx.app.state<TortoiseGitSettingsState>();
  if (!state) co_return map_command_error(not_registered("TortoiseGitSettingsState"));
  // The job borrows f and state by reference. Both live in this coroutine's frame, which stays
  // suspended until the job is done.
  auto joined = co_await ctx.app.runtime().blocking([&] { return f(*state); });
  co_return settings_reply(joined);
}

rt::Task<Reply> preview_tortoisegit_settings(CommandContext& ctx) {
  // A reference into the command's arguments, which the job reads on another thread. Awaiting
  // with_state here keeps this frame and the lambda's captures alive until then; returning the
  // task unawaited would not.
  const auto& source = ctx.args.value<args::PreviewSource>("source");
  co_return co_await with_state(ctx, [&](TortoiseGitSettingsState& s) { return tgs::preview_profile(s, source); });
}

rt::Task<Reply> apply_tortoisegit_settings(CommandContext& ctx) {
  const std::string& token = ctx.args.text("token");
  co_return co_await with_state(ctx, [&](TortoiseGitSettingsState& s) { return tgs::apply_pending(s, token); });
}

rt::Task<Reply> export_tortoisegit_settings(CommandContext& ctx) {
  const auto& path = ctx.args.path("path");
  co_return co_await with_state(ctx, [&](TortoiseGitSettingsState& s) { return tgs::export_profile(s, path); });
}

// Goes through with_state like the others, so a status request waits while an apply holds the
// lock.
rt::Task<Reply> get_tortoisegit_settings_status(CommandContext& ctx) {
  co_return co_await with_state(ctx, [](TortoiseGitSettingsState& s) { return tgs::settings_status(s); });
}

}  // namespace

void register_tortoisegit_settings_commands(CommandRegistry& r) {
  // Registered names are what callers send and must stay as they are, also for the headless
  // runner.
  r.job("preview_tortoisegit_settings", preview_tortoisegit_settings);
  r.job("apply_tortoisegit_settings", apply_tortoisegit_settings);
  r.job("export_tortoisegit_settings", export_tortoisegit_settings);
  r.job("get_tortoisegit_settings_status", get_tortoisegit_settings_status);
}

}  // namespace app::commands
