// The first step of every configurator command: the configurators folder once it is prepared.
#pragma once

#include <string_view>

#include "core/configurators/embedded.h"
#include "core/errors.h"
#include "desktop/commands/on_blocking.h"
#include "desktop/host/app.h"
#include "desktop/host/task_start.h"
#include "desktop/startup/startup_configurators.h"

namespace app::commands {

// The ready folder {root, stale}, or the published error of its preparation.
inline rt::Task<errors::Result<configurators::embedded::PreparedConfigurators>> configurators_root(App& app) {
  auto cell = app.state<ConfiguratorsPreparation>();
  if (!cell) co_return errors::fail(not_registered("ConfiguratorsPreparation"));
  auto ready = co_await wait_for_configurators_root(*cell);
  co_return ready;
}

// The frame of the read-only configurator commands: waits for the folder, then runs body(folder) on
// the blocking pool; its reply is the answer. Like on_blocking's, the body captures references only.
template <class Body>
rt::Task<Reply> on_configurators_root(CommandContext& ctx, std::string_view op, Body body) {
  auto ready = co_await configurators_root(ctx.app);
  if (!ready) co_return map_command_error(ready.error());
  const configurators::embedded::PreparedConfigurators& folder = *ready;
  auto reply = co_await on_blocking(ctx, op, [&folder, &body]() -> Reply { return body(folder); });
  co_return reply;
}

}  // namespace app::commands
