// Registration of a repository that a clone or an import has put into its destination: the check
// against the registered repositories (name in any letter case, remote identity, destination), and
// the append of its entry to state.yaml under StateLock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/state/app_state.h"
#include "desktop/host/app.h"
#include "desktop/host/runtime.h"

namespace app {

// The entry already registered at the destination (copied), or none. Errors: repo_name_taken (the
// name, ignoring case, registered at another folder), repo_already_managed (the origin's identity
// registered at another folder; only checked for a non-empty identity), and the errors of the
// destination's canonical form.
errors::Result<std::optional<state::RepoEntry>> check_repo_registration(const std::vector<state::RepoEntry>& repos,
                                                                        std::string_view name,
                                                                        const std::filesystem::path& destination,
                                                                        const std::optional<std::string>& origin_url);

// The check against the file with the origin the destination now has, then the append of the new
// entry (revision raised by one). With `cleanup`, a name or identity conflict removes the
// destination. Blocking.
errors::Result<state::RepoEntry> register_cloned_repo(const std::filesystem::path& state_file, const std::string& name,
                                                      const std::filesystem::path& destination, bool cleanup);

// register_cloned_repo under StateLock on the blocking pool, then the reconciliation of the new
// repository's exclude block.
rt::Task<errors::Result<state::RepoEntry>> register_new_repo(App& app, std::string name,
                                                             std::filesystem::path destination, bool cleanup);

}  // namespace app
