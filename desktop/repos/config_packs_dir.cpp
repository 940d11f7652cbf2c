/*
 * Derives the pack folder's path from the data folder on each call, without checking that it
 * exists; the error form builds on the optional one.
 */
#include "desktop/repos/config_packs_dir.h"

#include "core/state/storage.h"

namespace app {

std::optional<std::filesystem::path> config_packs_dir() {
  auto dir = state::data_dir();
  if (!dir) return std::nullopt;
  return *dir / "config-packs";
}

errors::Result<std::filesystem::path> config_packs_dir_or_error() {
  if (auto dir = config_packs_dir()) return *dir;
  return errors::fail(errors::Io{.context = "resolve the config-packs folder", .cause = "LOCALAPPDATA is not set"});
}

}  // namespace app
