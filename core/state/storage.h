// Where the application keeps its data, and the only way to read and write state.yaml.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/state/app_state.h"

namespace state {

// <local application data>/KorvaneManager, or none when no data folder resolves.
std::optional<std::filesystem::path> data_dir();
// The data folder joined with "state.yaml", or none.
std::optional<std::filesystem::path> state_yaml_location();
// The same path; io {"resolve state.yaml", "LOCALAPPDATA is not set"} when there is none.
errors::Result<std::filesystem::path> state_path();

// Loads the record: a missing file gives the defaults; a file that does not parse falls back to
// "<path>.bak" (logged as a warning); when neither parses, state_corrupted names both failures.
errors::Result<AppState> read_state_file(const std::filesystem::path& path);
// Parses one text; the path only serves the error context.
errors::Result<AppState> parse_state_yaml(const std::filesystem::path& path, std::string_view text);
// Writes the record through files::write_atomic (a unique temporary file and a rename), copying a
// current file that parses to "<path>.bak", keeping one that does not as "<path>.corrupt-<UTC time>"
// and refusing (io) one of a newer schema_version. The record is written as given (revision too).
errors::Result<void> write_state_file(const std::filesystem::path& path, const AppState& state);
// The read-modify-write of state.yaml: reads the record, applies `edit` and, when the edit answers
// true, raises revision by one and writes the record; answers it as written. An edit that answers
// false leaves the file alone (nullopt); its error is answered and nothing is written. Runs under an
// flock on "<path>.lock" against other processes; the caller holds StateLock (or is the only writer).
errors::Result<std::optional<AppState>> update_state_file(const std::filesystem::path& path,
                                                          const std::function<errors::Result<bool>(AppState&)>& edit);
// state_path, then read_state_file.
errors::Result<AppState> load_app_state();

// The repositories in use: those of the active repository mode, in its order, else the enabled ones.
std::vector<const RepoEntry*> active_repos(const AppState& state);
std::vector<RepoEntry*> active_repos(AppState& state);
// The first repository with exactly this name.
const RepoEntry* find_repo(const AppState& state, std::string_view name);
RepoEntry* find_repo(AppState& state, std::string_view name);

// Sets (or, without an id, clears) the active repository mode in the file, raises revision and
// writes the record; answers it as written. repo_mode_not_found when no mode has that exact id.
errors::Result<AppState> set_active_repo_mode(const std::filesystem::path& path, const std::optional<std::string>& mode_id);

}  // namespace state
