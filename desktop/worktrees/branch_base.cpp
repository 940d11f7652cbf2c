/*
 * Passes a branch and its base to the git layer for recording and turns a failure into a log
 * warning, so callers get no result.
 */
#include "desktop/worktrees/branch_base.h"

#include "core/engine/git_ops.h"
#include "core/logging.h"
#include "desktop/host/logging.h"

namespace app {

void record_branch_base_logged(std::filesystem::path folder, std::string branch, std::string base) {
  auto recorded = engine::git_ops::record_branch_base(folder, branch, base);
  if (!recorded)
    logging::warn(kLogTarget, "recording base of '" + branch + "' failed: " + errors::fmt_core_error(recorded.error()));
}

}  // namespace app
