// Suspending a job until something else resumes it, without holding a thread meanwhile: the one
// waiting step of the job locks and of the once-published cells.
#pragma once

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <utility>

#include "desktop/host/runtime.h"

namespace app::rt {

// `enlist` receives the job's resumer and answers true when the job may go on at once, or false when
// it kept the resumer to call later (once, from any thread). The job resumes on its own executor.
// Not a coroutine: `enlist` travels inside the initiation's arguments (see Runtime::blocking).
template <class Enlist>
Task<void> suspend_until_resumed(Enlist enlist) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [](auto handler, Enlist e) {
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        std::function<void()> resume = [held] {
          auto ex = asio::get_associated_executor(*held);
          asio::post(ex, std::move(*held));
        };
        if (e(resume)) resume();
      },
      asio::use_awaitable, std::move(enlist));
}

}  // namespace app::rt
