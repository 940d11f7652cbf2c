// The pack repositories as the pack listings show them: each with its match among the registered
// repositories.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/configurators/packs.h"

namespace app {

enum class MatchStatus : std::uint8_t { Matched, Unmatched, Ambiguous };

struct PackRepoEntry {
  std::string name;
  std::string origin_url;
  std::vector<std::string> origin_aliases;
  std::optional<std::string> default_branch;
  std::vector<state::RepoCommand> commands;
  std::vector<std::string> excludes;
  std::vector<std::string> favorites;
  std::optional<config_packs::MatchedBy> matched_by;
  std::optional<std::string> resolved_name;
  std::optional<std::filesystem::path> resolved_path;
  MatchStatus match_status = MatchStatus::Unmatched;
  struct Candidate {
    std::string name;
    std::filesystem::path path;
  };
  std::vector<Candidate> ambiguous_matches;
};

// One entry per repository of the pack, in the pack's order.
std::vector<PackRepoEntry> collect_config_pack_entries(const std::vector<config_packs::PackRepo>& pack_repos,
                                                       const std::vector<state::RepoEntry>& registered,
                                                       const config_packs::IdentityIndex& index);

// Appends "repos":[...] (texts and paths with invalid UTF-8 replaced).
void write_pack_repos_entry(std::string& out, const std::vector<PackRepoEntry>& entries);

}  // namespace app
