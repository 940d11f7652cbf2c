// What a worktree clean would free: every candidate with its size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/clean/candidates.h"
#include "core/errors.h"
#include "core/state/app_state.h"

namespace clean {

struct CandidateEstimate {
  std::string rel;
  std::uint64_t bytes = 0;
  bool is_dir = false;
  bool known_build = false;
  bool local_exclude = false;
};

struct CleanEstimate {
  std::vector<CandidateEstimate> candidates;
  std::uint64_t total_bytes = 0;
};

errors::Result<CleanEstimate> estimate_worktree_clean(const std::filesystem::path& worktree);

// A copy of the rules of the first repository named exactly `name`; else repo_not_found {name,
// "repo not registered in state.yaml"}.
errors::Result<state::CleanRules> repo_clean_rules(const std::vector<state::RepoEntry>& repos, std::string_view name);

// {"candidates": [{"rel", "bytes", "is_dir", "known_build", "local_exclude"}...], "total_bytes"}
nlohmann::ordered_json to_json(const CleanEstimate& e);

}  // namespace clean
