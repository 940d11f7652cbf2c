// The read-only views of the configurators folder that the configurators screen shows: the listing
// of every configurator folder, a configurator's README and the images its README refers to.
// Blocking work, run on the blocking pool.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/configurators/manifest.h"
#include "core/errors.h"

namespace app {

struct ConfiguratorSummary {
  std::filesystem::path path;  // the root joined with the folder name, not canonicalised
  bool has_readme = false;
  configurators::ConfiguratorManifest manifest;
};

struct InvalidConfigurator {
  std::string dir_name;
  errors::CoreError error;
};

struct ConfiguratorListing {
  std::vector<ConfiguratorSummary> configurators;  // by name, byte order, stable
  std::vector<InvalidConfigurator> invalid;        // by folder name, byte order, stable
};

// Every configurator folder of the root: names beginning with "." or "_", folders without
// setup.json and entries that are no folders are left out; a folder that is a link elsewhere or
// whose manifest is refused is listed invalid. Removes the download mark of the root's scripts.
errors::Result<ConfiguratorListing> list_configurators(const std::filesystem::path& root);

// {"configurators":[...],"invalid":[...],"stale":<stale>}
std::string listing_json(const ConfiguratorListing& listing, bool stale);

// The whole README.md of the configurator, as UTF-8 text.
errors::Result<std::string> configurator_readme(const std::filesystem::path& root, std::string_view id);

struct ConfiguratorAsset {
  std::string_view mime;
  std::string base64;
};

// One image of the configurator folder by its relative path ("\" or "/" separated); anything that
// is no image of the table, or lies outside the folder once links are followed, is asset_path_invalid.
errors::Result<ConfiguratorAsset> read_configurator_asset(const std::filesystem::path& root, std::string_view id,
                                                          std::string_view rel_path);

// {"mime":..,"base64":..}
std::string asset_json(const ConfiguratorAsset& asset);

}  // namespace app
