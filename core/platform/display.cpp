/*
 * Asks the desktop through gsettings whether high contrast is on, unless an answer was set
 * beforehand.
 */
#include "core/platform/display.h"

#include <chrono>
#include <mutex>
#include <string>

#include "core/platform/process.h"

namespace platform::display {
namespace {

std::mutex g_mu;
// Empty means ask the desktop; a held value, even an error, is returned as is. Query results are
// not stored here.
std::optional<std::expected<bool, std::error_code>> g_answer;

}  // namespace

std::expected<bool, std::error_code> high_contrast() {
  {
    // Released before the query, which may take up to five seconds.
    std::lock_guard lk(g_mu);
    if (g_answer) return *g_answer;
  }
  process::Command c;
  c.program = "gsettings";
  c.args = {"get", "org.gnome.desktop.a11y.interface", "high-contrast"};
  c.out.keep_bytes = 64;
  c.err.mode = process::Output::Null;
  c.time_limit = std::chrono::seconds(5);
  auto ran = process::run(c);
  // No gsettings, or no such schema: a desktop without the setting, so off.
  if (!ran || !ran->success()) return false;
  return ran->out.bytes.starts_with("true");
}

void set_high_contrast_for_tests(std::optional<std::expected<bool, std::error_code>> answer) {
  std::lock_guard lk(g_mu);
  g_answer = std::move(answer);
}

}  // namespace platform::display
