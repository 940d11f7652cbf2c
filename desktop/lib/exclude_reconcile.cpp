#include "desktop/lib/exclude_reconcile.h"

namespace app {

// The exclude reconciliation is not connected yet: both roads do nothing.
rt::Task<void> reconcile_repo_excludes(App&, std::string) { co_return; }

rt::Task<void> excludes_boot_pass(App&, std::filesystem::path) { co_return; }

}  // namespace app
