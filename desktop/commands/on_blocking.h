// The plain command frame's blocking step: the body runs on the blocking pool and its reply is the
// answer; a body that could not be joined answers io {"join <op> blocking task", cause}.
#pragma once

#include <string_view>
#include <utility>

#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/reply.h"
#include "desktop/host/runtime.h"

namespace app::commands {

// Bodies capture references only: g++ 12 destroys a coroutine's moved-from class parameters twice,
// which only a trivially destructible lambda survives.
template <class Body>
rt::Task<Reply> on_blocking(CommandContext& ctx, std::string_view op, Body body) {
  auto job = ctx.app.runtime().blocking(std::move(body));
  // Awaited apart from the call: g++ 12 destroys temporaries of a co_await expression twice.
  auto joined = co_await std::move(job);
  if (!joined) co_return map_command_error(join_error(op, joined.error().text));
  co_return std::move(*joined);
}

}  // namespace app::commands
