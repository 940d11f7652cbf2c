// The answer of the commands that hand the whole settings record to the window.
#pragma once

#include "core/errors.h"
#include "core/state/app_state.h"
#include "core/state/app_state_json.h"
#include "desktop/host/reply.h"

namespace app::commands {

// The record as the window's JSON, the CoreError's answer, or the JSON writer's message as a JSON
// string when a path in the record is not valid UTF-8.
inline Reply answer_state(const errors::Result<state::AppState>& loaded) {
  if (!loaded) return map_command_error(loaded.error());
  auto text = state::serialize_app_state(*loaded);
  if (!text) return reject_text(text.error());
  return answer_json(std::move(*text));
}

}  // namespace app::commands
