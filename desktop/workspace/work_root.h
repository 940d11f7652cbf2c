// Well-known places derived from the environment and the settings file. The helpers that answer a
// path or a list never fail: they answer empty.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/sessions/paths.h"

namespace app {

// The user's home folder: USERPROFILE, else HOME; "/home" when neither is set.
std::filesystem::path user_home_dir();
// The application data folder; none when it is unknown.
std::optional<std::filesystem::path> data_dir();
// The data folder joined with "logs"; none when the data folder is unknown.
std::optional<std::filesystem::path> logs_dir();

// The `root` of the settings record; empty when the data folder is unknown, the file cannot be read
// or the root is empty.
std::filesystem::path work_root();
// work_root() joined with "workflows".
std::filesystem::path workflows_root();
// The folder of the repository in use with exactly this name; io {"find enabled repo <name> in
// state.yaml", "repo no registrado o deshabilitado"} when there is none.
errors::Result<std::filesystem::path> find_active_repo(std::string_view name);
// (earlier folder, current folder) pairs of every repository's previous paths, with the matching
// pairs of the worktrees folder; empty when the settings cannot be read.
std::vector<std::pair<std::filesystem::path, std::filesystem::path>> managed_roots();
// managed_roots() as the remaps of the session lists.
std::vector<sessions::PathRemap> session_remaps();
std::vector<sessions::PathRemap> session_remaps(
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& roots);
// (folder, display name): every registered repository's folder with its name, then its existing
// worktrees with the same name, repository by repository; then every workflow folder with its slug.
// Empty when the settings cannot be read.
std::vector<std::pair<std::filesystem::path, std::string>> managed_roots_with_names();
// The name of the first of those folders that holds `folder`; none when none does.
std::optional<std::string> managed_root_name(const std::vector<std::pair<std::filesystem::path, std::string>>& roots,
                                             const std::filesystem::path& folder);
// Whether the record folder, in canonical destination form, is the target.
bool is_same_repo_folder(const std::filesystem::path& target, const std::filesystem::path& record_folder);

}  // namespace app
