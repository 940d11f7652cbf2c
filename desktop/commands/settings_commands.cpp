// The settings commands: the whole settings record to the window and back, with the revision check
// that refuses a save made from a stale copy.
#include <any>

#include <nlohmann/json.hpp>

#include "core/state/app_state_json.h"
#include "core/state/settings_save.h"
#include "core/state/storage.h"
#include "desktop/commands/register_all.h"
#include "desktop/commands/state_answer.h"
#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"
#include "desktop/host/task_start.h"

namespace app::commands {
namespace {

// newState arrives as a generic value: its objects' keys in ascending order, a repeated key keeping
// its last value, so maps are filled in key order.
json_strict::Decoded<std::any> read_app_state(const json_strict::Node& node) {
  auto state = state::app_state_from_json(json_strict::to_value(node));
  if (!state) return std::unexpected(json_strict::Error{.message = std::move(state.error())});
  return std::any(std::move(*state));
}

rt::Task<Reply> get_app_state(CommandContext& ctx) {
  auto path = state::state_path();
  if (!path) co_return map_command_error(path.error());
  // The work captures only references into this frame, which outlives it.
  const auto& p = *path;
  auto joined = co_await ctx.app.runtime().blocking([&p] { return state::read_state_file(p); });
  if (!joined) co_return map_command_error(join_error("get_app_state", joined.error().text));
  co_return answer_state(*joined);
}

rt::Task<Reply> save_app_state(CommandContext& ctx) {
  const auto& next = ctx.args.value<state::AppState>("newState");
  auto lock = ctx.app.state<StateLock>();
  if (!lock) co_return map_command_error(not_registered("StateLock"));
  auto path = state::state_path();
  if (!path) co_return map_command_error(path.error());
  auto guard = co_await lock->mutex.lock();
  const auto& p = *path;
  auto joined = co_await ctx.app.runtime().blocking([&p, &next] { return state::save_if_current(p, next); });
  if (!joined) co_return map_command_error(join_error("save_app_state", joined.error().text));
  if (!*joined) co_return map_command_error(joined->error());
  co_return answer_u64(**joined);
}

}  // namespace

void register_settings_commands(CommandRegistry& r) {
  r.value_reader("AppState", read_app_state);
  r.job("get_app_state", get_app_state);
  r.job("save_app_state", save_app_state);
}

}  // namespace app::commands
