/*
 * Builds script text for the page by filling placeholders in an included template and by wrapping
 * messages in a delivery call.
 */
#include "desktop/window/bridge.h"

#include <nlohmann/json.hpp>

namespace window::bridge {

namespace {
#include "desktop/window/bridge_sources.inc"

void replace(std::string& text, std::string_view what, std::string_view with) {
  // Only the first occurrence is replaced, and an absent placeholder leaves the text unchanged.
  auto pos = text.find(what);
  if (pos != std::string::npos) text.replace(pos, what.size(), with);
}
}  // namespace

std::string script(Transport transport, std::string_view token) {
  std::string text(kBridgeScript);
  replace(text, "KORVANE_TOKEN", nlohmann::json(std::string(token)).dump());
  replace(text, "KORVANE_TRANSPORT", transport == Transport::WebKit ? kWebKitTransport : kHttpTransport);
  return text;
}

std::string delivery_script(std::string_view message_json) {
  // Dumping the JSON text again makes it a quoted string literal, so {"a":1} arrives as a string.
  return "window.__KORVANE__ && window.__KORVANE__.__deliver(" +
         nlohmann::json(std::string(message_json)).dump() + ");";
}

}  // namespace window::bridge
