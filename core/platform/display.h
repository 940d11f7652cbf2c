// The display settings Windows would answer for: whether high contrast is on. Here the desktop's
// accessibility setting (GNOME's "high-contrast" key through gsettings) where there is one, else off.
#pragma once

#include <expected>
#include <optional>
#include <system_error>

namespace platform::display {

// Whether high contrast is on; an error when the setting cannot be asked.
std::expected<bool, std::error_code> high_contrast();

// Test hook: the answer of every later high_contrast() in this process; std::nullopt asks again.
void set_high_contrast_for_tests(std::optional<std::expected<bool, std::error_code>> answer);

}  // namespace platform::display
