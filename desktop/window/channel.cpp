/*
 * Carries one page call from message text to reply text. parse checks the token and shape of the
 * message and yields a Call; route sends it to the host's handler, answers the version itself, or
 * passes a granted operation to the services. Whichever path is taken, the result is an Answer,
 * which reply_text wraps for the page.
 */
#include "desktop/window/channel.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

#include "desktop/window/context.h"

namespace window::channel {

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";
}

std::expected<Call, std::string> parse(std::string_view text, std::string_view token) {
  // With exceptions turned off, bad JSON comes back as a discarded value.
  auto msg = nlohmann::json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return std::unexpected("malformed invocation");
  auto t = msg.find("t");
  if (t == msg.end() || !t->is_string() || t->get_ref<const std::string&>() != token) {
    return std::unexpected("invocation refused");
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return std::unexpected("malformed invocation");
  }
  Call call{cmd->get<std::string>(), "{}"};
  if (auto args = msg.find("args"); args != msg.end() && !args->is_null()) {
    if (!args->is_object()) return std::unexpected("invocation arguments must be an object");
    call.args_json = args->dump();
  }
  return call;
}

void route(const Call& call, const AppContext& context, Services& services,
           const CommandHandler& handler, Reply once) {
  // Only the first answer reaches the page.
  Reply reply = [once = std::move(once), done = std::make_shared<std::atomic<bool>>(false)](Answer a) {
    // exchange returns the previous value, so one caller alone sees false, even across threads.
    // Copies of the lambda share the flag.
    if (!done->exchange(true)) once(std::move(a));
  };
  if (!call.command.starts_with(kPluginPrefix)) {
    if (!handler) {
      reply(Answer::rejected("Command " + call.command + " not found"));
      return;
    }
    handler(call.command, call.args_json, std::move(reply));
    return;
  }
  std::string op = call.command.substr(kPluginPrefix.size());
  // The grant check comes before every plugin operation, including the version answered here.
  if (std::ranges::find(context.granted, op) == context.granted.end()) {
    reply(Answer::rejected(call.command + " not allowed"));
    return;
  }
  if (op == "app|version") {
    reply(Answer::ok(nlohmann::json(context.version).dump()));
    return;
  }
  // This parse throws on invalid text; parse above supplies either "{}" or a dumped object.
  services.call(op, nlohmann::json::parse(call.args_json), std::move(reply));
}

std::string reply_text(const Answer& answer) {
  std::string out;
  // The longer wrapper needs 8 characters: 7 for {"err": and 1 for the closing brace.
  out.reserve(answer.json().size() + 8);
  out += answer.is_ok() ? R"({"ok":)" : R"({"err":)";
  out += answer.json().empty() ? "null" : answer.json();
  out += '}';
  return out;
}

std::string new_token() {
  if (sodium_init() < 0) return {};
  unsigned char raw[24];
  randombytes_buf(raw, sizeof raw);
  // 24 bytes give 48 hex digits plus the terminating zero.
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

}  // namespace window::channel
