/*
 * Factories pair a success flag with JSON text; rejected alone encodes its argument, turning a
 * plain message into a quoted string.
 */
#include <nlohmann/json.hpp>

#include "desktop/window/hooks.h"

namespace window {

Answer Answer::ok(std::string json) { return Answer(true, std::move(json)); }
Answer Answer::error(std::string json) { return Answer(false, std::move(json)); }
Answer Answer::rejected(std::string_view message) {
  return Answer(false, nlohmann::json(std::string(message)).dump());
}

}  // namespace window
