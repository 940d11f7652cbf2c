/*
 * Derives per-user folders from environment variables, tried in a fixed order until one holds an
 * absolute path. The variables are read on each call, and no folder is created or checked for
 * existence.
 */
#include "desktop/lib/work_root.h"

#include <cstdlib>

namespace app {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  std::filesystem::path p(v);
  // A relative value would change meaning with the current directory, so it counts as unset and
  // the caller tries its next variable.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::filesystem::path> data_dir() {
  // With only HOME=/srv/u set, the answer is /srv/u/.local/share/KorvaneManager.
  if (auto p = absolute_env("LOCALAPPDATA")) return *p / "KorvaneManager";
  if (auto p = absolute_env("XDG_DATA_HOME")) return *p / "KorvaneManager";
  if (auto p = absolute_env("HOME")) return *p / ".local" / "share" / "KorvaneManager";
  return std::nullopt;
}

std::filesystem::path user_home_dir() {
  if (auto p = absolute_env("USERPROFILE")) return *p;
  if (auto p = absolute_env("HOME")) return *p;
  return "/home";
}

std::optional<std::filesystem::path> logs_dir() {
  auto d = data_dir();
  if (!d) return std::nullopt;
  return *d / "logs";
}

}  // namespace app
