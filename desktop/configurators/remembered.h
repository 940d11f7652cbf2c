// What the configurator features keep in state.yaml (the values entered for each configurator and
// the credentials file last used with it), and the data folder and log file that guided sessions
// are told about.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/configurators/guided.h"
#include "core/errors.h"
#include "desktop/host/runtime.h"

namespace app {

struct StateLock;

// The program version, the data folder and logs/korvane-manager.log in it; io {"resolve the app
// data folder", "LOCALAPPDATA is not set"} without a data folder. Creates nothing.
errors::Result<configurators::guided::AppFacts> app_data_and_log_paths();

// Under StateLock: replaces the remembered values of the configurator (a new entry goes last), sets
// its credentials file when one is given, raises revision and writes state.yaml. Never fails: a
// failure to read or write is logged at warning level and the file keeps its content.
rt::Task<void> persist_remembered_values(rt::Runtime& runtime, StateLock& lock, const std::filesystem::path& state_file,
                                         const std::string& configurator_id,
                                         const std::optional<std::filesystem::path>& credentials_file,
                                         const std::map<std::string, std::string>& values);

}  // namespace app
