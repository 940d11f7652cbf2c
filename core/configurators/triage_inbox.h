// The triage session's inbox: the folder the agent leaves its report in. Without a value given it
// is "triage-inbox" in the data folder, created on first use, so that a session starts with no input.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/configurators/manifest.h"
#include "core/errors.h"

namespace configurators::triage_inbox {

inline constexpr std::string_view kConfiguratorId = "triage";
inline constexpr std::string_view kInputKey = "inbox";

std::filesystem::path default_folder(const std::filesystem::path& data_dir);

// Creates the default inbox with any missing parents and answers it; io "create <folder>".
errors::Result<std::filesystem::path> prepare_default_folder(const std::filesystem::path& data_dir);

// Sets the inbox to the prepared default folder when the manifest declares it and the values hold
// no inbox or a blank one; other values are left as they are.
errors::Result<void> fill_default(const ConfiguratorManifest& manifest, std::map<std::string, std::string>& values,
                                  const std::filesystem::path& data_dir);

}  // namespace configurators::triage_inbox
