// The browser harness: serves the embedded interface and the command channel over loopback HTTP,
// so that a browser test drives the built interface as the window would. The window's services are
// stand-ins that answer what a test scripted beforehand and record every call.
//
// Reserved paths:
//   GET  /__harness/bridge.js  the script interface (insert before the page's scripts)
//   POST /__harness/ipc        one invocation, as the window's channel carries it
//   GET  /__harness/events     the events, in order, as a server-sent event stream
//   POST /__harness/emit       {"event", "payload"}: emit as the host would
//   POST /__harness/answers    {"op": "dialog|open", "answer": v} or {"op", "error": "text"}; queued
//                              per operation; updater downloads also take {"op", "progress": [n...]};
//                              {"op": "command:<name>", ...} answers that command (the last one
//                              given, until reset) instead of the host
//   GET  /__harness/calls      {"calls": [{"op", "args"}...]}: every service call and app request
//   GET  /__harness/state      {"closed": bool, "eventClients": n}
//   POST /__harness/reset      forget calls, answers and the closed state
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "desktop/window/hooks.h"

namespace window::harness {

class Harness {
 public:
  Harness(const AppContext& context, Hooks hooks);
  ~Harness();
  // Listens on 127.0.0.1:port (0 picks one) and runs setup; answers the origin "http://127.0.0.1:n".
  std::expected<std::string, std::string> start(std::uint16_t port);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace window::harness
