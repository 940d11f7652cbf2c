/*
 * Joins the configuration packs with the repositories in the state file, and turns per-repository
 * text lists into JSON text. A state file that cannot be read ends the load before the packs are
 * looked at.
 */
#include "desktop/repos/pack_groups.h"

#include "core/json/write.h"
#include "core/state/storage.h"

namespace app {

errors::Result<std::map<std::string, config_packs::PackContribution>> load_pack_groups(const std::filesystem::path& state_file,
                                                                                const std::filesystem::path& packs_dir) {
  auto state = state::read_state_file(state_file);
  if (!state) return errors::fail(std::move(state.error()));
  const config_packs::LoadedPacks loaded = config_packs::load_packs(packs_dir);
  return config_packs::group_by_registered_repo(loaded.packs, state->repos);
}

std::string write_repo_string_lists(const std::map<std::string, std::vector<std::string>>& lists) {
  std::string out = "{";
  for (const auto& [name, texts] : lists) {
    // The opening brace alone gives length 1, so a greater length means an entry is already there:
    // names a and b with empty lists give {"a":[],"b":[]}.
    if (out.size() > 1) out += ',';
    json_write::append_string_lossy(out, name);
    out += ":[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) out += ',';
      json_write::append_string_lossy(out, texts[i]);
    }
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace app
