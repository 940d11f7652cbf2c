// Saving the whole settings record as the window edited it: the checks of the settings that reach
// a process or a thread count, and the revision compare that refuses a stale copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/errors.h"
#include "core/state/app_state.h"

namespace state {

// Accepts 1..=max; otherwise invalid_clean_setting {field: name, value, min: 1, max}.
errors::Result<void> check_setting_range(std::string_view name, std::uint32_t value, std::uint32_t max);

// Refuses a TortoiseGit path that a command interpreter would read as more than a path: the first
// of " & < > ^ | gives the cause "invalid character '<c>'", the first control character (below
// U+0020) the cause "control character"; whichever comes first decides. An empty path passes.
errors::Result<void> check_tortoise_git_path(std::string_view path);

// The checks above (the path, then clean_stall_timeout_min within 1..=20, then
// clean_parallel_deletes within 1..=16); then reads the file and, when its revision equals
// next.revision, writes next with the revision raised by one and answers that revision. A different
// revision on disk fails with state_conflict {expected: next.revision, actual: the disk's} and
// writes nothing. The caller holds StateLock.
errors::Result<std::uint64_t> save_if_current(const std::filesystem::path& path, AppState next);

}  // namespace state
