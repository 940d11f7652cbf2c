/*
 * Gives the triage input a usable folder when the caller supplied none. fill_default first checks
 * the manifest and the current value, and only then has prepare_default_folder create the folder,
 * so a value already given causes no disk write. A failed creation is returned and leaves the map
 * unchanged.
 */
#include "core/configurators/triage_inbox.h"

#include <algorithm>

#include "core/configurators/open.h"
#include "core/text/unicode.h"

namespace configurators::triage_inbox {

namespace fs = std::filesystem;

fs::path default_folder(const fs::path& data_dir) { return data_dir / "triage-inbox"; }

errors::Result<fs::path> prepare_default_folder(const fs::path& data_dir) {
  const fs::path folder = default_folder(data_dir);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The last !ec keeps an error raised by is_directory itself; not_a_directory is set only when
  // that check succeeded and said no.
  if (!ec && !fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return errors::fail(errors::io_error_owned("create " + text::utf8_lossy(folder.native()), ec));
  return folder;
}

errors::Result<void> fill_default(const ConfiguratorManifest& manifest, std::map<std::string, std::string>& values,
                                  const fs::path& data_dir) {
  const std::vector<std::string> declared = declared_input_keys(manifest);
  if (std::find(declared.begin(), declared.end(), kInputKey) == declared.end()) return {};
  const auto it = values.find(std::string(kInputKey));
  if (it != values.end() && !text::trim_white_space(it->second).empty()) return {};
  auto folder = prepare_default_folder(data_dir);
  if (!folder) return errors::fail(std::move(folder.error()));
  values[std::string(kInputKey)] = folder->string();
  return {};
}

}  // namespace configurators::triage_inbox
