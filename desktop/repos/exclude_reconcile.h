// Reconciliation of the managed exclude block of registered repositories: after a clone or an
// import, and once per start of the window face.
#pragma once

#include <filesystem>
#include <string>

#include "core/errors.h"
#include "core/worktrees/excludes.h"
#include "desktop/host/app.h"
#include "desktop/host/runtime.h"

namespace app {

// Merges the pack entries, hidden and custom entries of the registered repository `name` and
// writes its block. Skips (unchanged) a missing folder, any broken pack, and the case of no packs
// before the migration notice was seen. Blocking; the caller holds the repository's lock.
errors::Result<excludes::ExcludeOutcome> reconcile_registered_repo_excludes(const std::filesystem::path& state_file,
                                                                            const std::filesystem::path& packs_dir,
                                                                            const std::string& name);

// The registered path of the first repository named `name`: repo_not_found {name, "repo not
// registered in state.yaml"} when there is none; errors reading the state pass through. Blocking.
errors::Result<std::filesystem::path> registered_repo_path(const std::filesystem::path& state_file,
                                                           const std::string& name);

// Brings the exclude block of the registered repository `name` up to date under its repository
// lock. Never fails: every problem is logged and swallowed.
rt::Task<void> reconcile_repo_excludes(App& app, std::string name);

// Reconciles every registered repository once, one after the other. Never fails.
rt::Task<void> excludes_boot_pass(App& app, std::filesystem::path state_file);

}  // namespace app
