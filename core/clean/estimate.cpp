/*
 * Sizes each clean candidate of a worktree by measuring it on disk, looks up a repository's clean
 * rules by exact name, and turns an estimate into ordered JSON. If collecting the candidates
 * fails, that error is returned before anything is measured.
 */
#include "core/clean/estimate.h"

#include <nlohmann/json.hpp>

#include "core/clean/measure.h"

namespace clean {

errors::Result<CleanEstimate> estimate_worktree_clean(const std::filesystem::path& worktree) {
  auto candidates = collect_candidates(worktree);
  if (!candidates) return errors::fail(std::move(candidates.error()));
  CleanEstimate out;
  for (auto& c : *candidates) {
    // Has to come before c.rel is moved into the result below. A candidate that has vanished by
    // now measures 0 bytes and still stays in the list.
    const std::uint64_t bytes = measure_tree(worktree / c.rel).bytes;
    out.total_bytes = sat_add(out.total_bytes, bytes);
    out.candidates.push_back({std::move(c.rel), bytes, c.is_dir, c.known_build, c.local_exclude});
  }
  return out;
}

errors::Result<state::CleanRules> repo_clean_rules(const std::vector<state::RepoEntry>& repos, std::string_view name) {
  for (const auto& r : repos)
    if (r.name == name) return r.clean_rules;
  return errors::fail(errors::RepoNotFound{.path = std::string(name), .cause = "repo not registered in state.yaml"});
}

nlohmann::ordered_json to_json(const CleanEstimate& e) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& c : e.candidates)
    list.push_back({{"rel", c.rel},
                    {"bytes", c.bytes},
                    {"is_dir", c.is_dir},
                    {"known_build", c.known_build},
                    {"local_exclude", c.local_exclude}});
  return {{"candidates", std::move(list)}, {"total_bytes", e.total_bytes}};
}

}  // namespace clean
