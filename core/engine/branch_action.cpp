/*
 * Picks the base for a new branch, otherwise the branch itself, and strips "origin/".
 */
#include "core/engine/branch_action.h"

#include "core/engine/repo.h"

namespace engine {

std::string origin_name(const BranchAction& action) {
  return strip_remote_prefix(action.creates() ? action.base : action.branch, "origin");
}

}  // namespace engine
