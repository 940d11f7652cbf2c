// The command channel between the page and the window: one message per call, carrying the page's
// token, a command name and its JSON arguments. "plugin:<service>|<operation>" names go to the
// window's services when granted; every other name goes to the host's command handler.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "desktop/window/hooks.h"

namespace window::channel {

struct Call {
  std::string command;
  std::string args_json;  // always a JSON object
};

// Reads {"t": token, "cmd": name, "args": {...}}; a wrong token is refused.
std::expected<Call, std::string> parse(std::string_view text, std::string_view token);

// The window's own operations ("window|minimize", "dialog|open", ...), answered by the window or
// by the harness's stand-ins.
class Services {
 public:
  virtual ~Services() = default;
  virtual void call(const std::string& operation, const nlohmann::json& args, Reply reply) = 0;
};

// Answers the page once: a second answer of the same call is dropped.
void route(const Call& call, const AppContext& context, Services& services,
           const CommandHandler& handler, Reply reply);

// The reply text the page's script reads: {"ok": value} or {"err": value}.
std::string reply_text(const Answer& answer);

// A random token for one page load's script interface.
std::string new_token();

}  // namespace window::channel
