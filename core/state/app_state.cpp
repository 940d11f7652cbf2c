/*
 * Converts the two settings enums to their stored names and back, and supplies the default texts
 * that the member initializers of AppState call. Names are matched exactly, case included, so both
 * functions of a pair have to change together.
 */
#include "core/state/app_state.h"

namespace state {

std::string_view clean_guard_mode_name(CleanGuardMode m) {
  return m == CleanGuardMode::StopIfThrottled ? "stop_if_throttled" : "keep_going";
}

// An unlisted name gives nullopt rather than a default, so the caller decides what an unknown
// value means.
std::optional<CleanGuardMode> clean_guard_mode_from_name(std::string_view name) {
  if (name == "keep_going") return CleanGuardMode::KeepGoing;
  if (name == "stop_if_throttled") return CleanGuardMode::StopIfThrottled;
  return std::nullopt;
}

std::string_view command_category_name(CommandCategory c) {
  return c == CommandCategory::Debug ? "debug" : "general";
}

std::optional<CommandCategory> command_category_from_name(std::string_view name) {
  if (name == "general") return CommandCategory::General;
  if (name == "debug") return CommandCategory::Debug;
  return std::nullopt;
}

std::string default_locale() { return "es"; }
std::string default_ide() { return "code"; }
std::string default_tortoisegit_path() { return "C:\\Program Files\\TortoiseGit\\bin\\TortoiseGitProc.exe"; }

AppState default_app_state() { return AppState{}; }

}  // namespace state
