/*
 * Moves work from any thread to the GLib main loop through one locked queue, emptied by a single
 * idle source. Events take the same path, so they keep their order relative to other posted work.
 */
#include "desktop/window/main_loop.h"

#include <glib.h>

#include <deque>
#include <nlohmann/json.hpp>

namespace window::main_loop {

namespace {

struct Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  // True while a drain is pending or running, so at most one source exists.
  bool scheduled = false;
};

Queue& queue() {
  static Queue* q = new Queue;  // lives to the end of the process; threads may post late
  return *q;
}

gboolean drain(gpointer) {
  auto& q = queue();
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard lock(q.mutex);
      if (q.items.empty()) {
        // Cleared under the lock that saw the queue empty; otherwise a post in between could leave
        // its item without a drain.
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(q.items.front());
      q.items.pop_front();
    }
    // Runs unlocked, so fn may itself post; the new item runs in this same drain.
    fn();
  }
}

}  // namespace

void post(std::function<void()> fn) {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  q.items.push_back(std::move(fn));
  if (!q.scheduled) {
    q.scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  }
}

Emitter::Emitter(std::function<void(const std::string&)> deliver) : sink_(std::make_shared<Sink>()) {
  sink_->deliver = std::move(deliver);
}

void Emitter::emit(std::string_view event, std::string_view payload_json) {
  std::string message = R"({"event":)" + nlohmann::json(std::string(event)).dump() + R"(,"payload":)" +
                        (payload_json.empty() ? std::string("null") : std::string(payload_json)) + "}";
  // Holds the sink, not the emitter, which may be gone when this runs.
  post([sink = sink_, message = std::move(message)] {
    std::function<void(const std::string&)> deliver;
    {
      std::lock_guard lock(sink->mutex);
      deliver = sink->deliver;
    }
    if (deliver) deliver(message);
  });
}

void Emitter::close() {
  std::lock_guard lock(sink_->mutex);
  sink_->deliver = nullptr;
}

std::string channel_message(long long channel, const std::string& message_json) {
  return R"({"channel":)" + std::to_string(channel) + R"(,"message":)" + message_json + "}";
}

}  // namespace window::main_loop
