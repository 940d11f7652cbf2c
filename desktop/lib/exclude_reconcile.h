// Reconciliation of the managed exclude block of registered repositories: after a clone or an
// import, and once per start of the window face.
#pragma once

#include <filesystem>
#include <string>

#include "desktop/lib/app.h"
#include "desktop/lib/runtime.h"

namespace app {

// Brings the exclude block of the registered repository `name` up to date under its repository
// lock. Never fails: every problem is logged and swallowed.
rt::Task<void> reconcile_repo_excludes(App& app, std::string name);

// Reconciles every registered repository once, one after the other. Never fails.
rt::Task<void> excludes_boot_pass(App& app, std::filesystem::path state_file);

}  // namespace app
