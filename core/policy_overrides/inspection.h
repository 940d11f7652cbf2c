// Which agent policy files this program's own applied policy hides in one worktree, so that the
// dirty counts do not take their skip-worktree entries for deletions. Strictly conservative: any
// doubt or failure answers the empty set.
#pragma once

#include <set>
#include <string>

struct git_repository;

namespace policy_overrides {

// Repository-relative "/"-separated names drawn from the protected files; never fails.
std::set<std::string> inspect_worktree_policy(git_repository& repo);

}  // namespace policy_overrides
