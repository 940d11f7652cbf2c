// Hand-over to the GLib main loop from any thread, in order, and the event emitter built on it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/window/hooks.h"

namespace window::main_loop {

// Runs fn on the default main context, after everything posted before it.
void post(std::function<void()> fn);

// Formats each event as {"event": name, "payload": value} and hands it to `deliver` on the main
// loop; after close() events are dropped.
class Emitter : public EventEmitter {
 public:
  explicit Emitter(std::function<void(const std::string& message_json)> deliver);
  void emit(std::string_view event, std::string_view payload_json) override;
  void close();

 private:
  struct Sink {
    std::mutex mutex;
    std::function<void(const std::string&)> deliver;
  };
  std::shared_ptr<Sink> sink_;
};

// {"channel": id, "message": value}, for progress of one call.
std::string channel_message(long long channel, const std::string& message_json);

}  // namespace window::main_loop
