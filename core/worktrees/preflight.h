// The check before a worktree is created: whether the branch it would start from holds local
// commits that origin lacks (a decision for the user), with the fetch fallback and the case twins
// of the target on origin. A new branch name that is taken, exactly or in another letter case, is
// refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/engine/fetch.h"
#include "core/errors.h"
#include "core/worktrees/create_plan.h"

namespace worktrees {

struct NeedsDecision {
  std::string branch;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool operator==(const NeedsDecision&) const = default;
};

struct Preflight {
  std::optional<NeedsDecision> decision;  // none: ready
  std::optional<engine::fetch::FetchFallback> fetch_fallback;
  std::vector<std::string> case_twins;  // origin/<name> forms
  std::optional<std::string> pack_error;  // the failed packing of the remote-tracking references
};

errors::Result<Preflight> preflight_worktree_base(const std::filesystem::path& repo, const engine::BranchAction& action,
                                                  bool fetch_first);

// {"kind":"ready","fetch_fallback","case_twins"} or {"kind":"needs_decision","branch","ahead",
// "behind","fetch_fallback","case_twins"}.
nlohmann::ordered_json preflight_to_json(const Preflight& preflight);

}  // namespace worktrees
