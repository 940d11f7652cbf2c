// The YAML text of the settings file: one block-style document, every field in record order.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/state/app_state.h"

namespace state {

// Fails with "path contains invalid UTF-8 characters" for a path that is not valid UTF-8 (and
// with a like message for such a text).
std::expected<std::string, std::string> app_state_to_yaml(const AppState& state);

namespace yaml_write {
// Appends one text as a scalar value that starts after "key: " or "- " at column `column`:
// plain when it reads back as the same text, quoted or as a literal block otherwise. The text
// must be valid UTF-8.
void append_scalar(std::string& out, std::string_view text, std::size_t column);
// A single-line printable text that a YAML reader takes back, unquoted, as this same text.
bool plain_safe(std::string_view text);
}  // namespace yaml_write

}  // namespace state
