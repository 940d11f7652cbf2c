// Every git command line of the policy feature, built here and nowhere else, and the strict run.
// Keys are our own constants; files and values come after the key or after "--".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/engine/git_exec.h"

namespace policy_overrides::git_commands {

using Args = std::vector<std::string>;

Args config_bool(std::string_view key);
Args local_values(std::string_view key);
Args nonlocal_values(std::string_view key);
Args set_local_value(std::string_view key, std::string_view value);
Args unset_local_value(std::string_view key);
Args worktree_list();
Args sparse_file_path();
Args protected_index_flags();
Args all_index_flags();
Args unmerged_entries();
Args tracked_test(const std::filesystem::path& file);
// The unchanged test and the status of several files in one run.
Args unchanged_test(const std::vector<std::filesystem::path>& files);
Args file_status(const std::vector<std::filesystem::path>& files);
Args index_refresh();
Args reapply();
// Re-applies the pattern after the clone's configuration has been given back.
Args reapply_without_configuration();

// The pieces of a -z output between NUL bytes, empty ones dropped.
std::vector<std::string_view> nul_pieces(std::string_view bytes);

// git through the shared runner, exit code and bytes as git gave them.
errors::Result<engine::git_exec::GitResult> run(const std::filesystem::path& folder, const Args& args);
// git_failed {command: the arguments joined by blanks, stderr decoded and trimmed}.
errors::CoreError failed(const Args& args, std::string_view err);

}  // namespace policy_overrides::git_commands

namespace policy_overrides {

// Standard output when git exits with 0; any other exit is git_failed.
errors::Result<std::string> run_git_ok(const std::filesystem::path& folder, const std::vector<std::string>& args);

}  // namespace policy_overrides
