// For benchmarks that go through the command table: one call, waited for on the calling thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/host/app.h"
#include "desktop/host/dispatch.h"

namespace bench {

// The answer of a call without arguments.
inline app::Reply call_command(app::App& application, std::string_view name) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  app::Reply reply;
  app::Invocation inv;
  inv.name = std::string(name);
  inv.respond = [&](app::Reply r) {
    std::lock_guard lk(m);
    reply = std::move(r);
    done = true;
    cv.notify_one();
  };
  app::dispatch_command(application, std::move(inv));
  std::unique_lock lk(m);
  cv.wait(lk, [&] { return done; });
  return reply;
}

}  // namespace bench
