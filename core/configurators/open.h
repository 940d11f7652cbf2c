// Opening one configurator of the configurators folder: its folder, checked to be its own, and its
// validated setup.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/configurators/manifest.h"
#include "core/errors.h"

namespace configurators {

// The most a file of a configurator's folder (its manifest, playbook, README, images, templates and
// copied files) may hold to be read.
inline constexpr std::uint64_t kMaxFolderFileBytes = std::uint64_t{32} << 20;

struct OpenedConfigurator {
  std::filesystem::path dir;  // root / id, as joined
  ConfiguratorManifest manifest;
};

// configurators_extraction_failed {root, "the folder does not exist"} unless the root is a folder.
errors::Result<void> require_root_folder(const std::filesystem::path& root);

// Whether dir resolves to a folder directly inside the canonical root whose own name is `name`.
bool is_own_folder(const std::filesystem::path& canonical_root, const std::filesystem::path& dir,
                   std::string_view name);

// Reads and validates dir/setup.json; `folder_name` is the name the folder was found under.
errors::Result<ConfiguratorManifest> load_manifest(const std::filesystem::path& dir, std::string_view folder_name);

errors::Result<OpenedConfigurator> open_configurator(const std::filesystem::path& root, std::string_view id);

// The keys of the inputs, then those of the detect fallback.
std::vector<std::string> declared_input_keys(const ConfiguratorManifest& manifest);

// Same components in the same order, byte for byte, "." dropped, "\" and "/" alike.
bool same_relative_path(std::string_view a, std::string_view b);

// A relative manifest path ("\" or "/" separated) joined to a folder.
std::filesystem::path join_relative(const std::filesystem::path& dir, std::string_view rel);

// Removes the download mark from the PowerShell scripts under dir and adds the number unblocked to
// `count`. This platform keeps no such mark: nothing changes and nothing is added.
void unblock_scripts(const std::filesystem::path& dir, std::uint64_t& count);

}  // namespace configurators
