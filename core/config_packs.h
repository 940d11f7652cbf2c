// Configuration packs: the repository entries they carry (commands, exclude entries and favourite
// base branches), matched to registered repositories by origin identity and gathered per
// repository. Pack files are not read yet: the loader finds none.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/state/app_state.h"

namespace config_packs {

struct PackRepo {
  std::string name;
  std::string origin_url;
  std::vector<std::string> origin_aliases;
  std::vector<state::RepoCommand> commands;
  std::vector<std::string> excludes;
  std::vector<std::string> favorites;
};

struct Pack {
  std::string id;
  std::vector<PackRepo> repos;
};

struct BrokenPack {
  std::filesystem::path path;
  std::string cause;
};

struct Collision {
  std::string winner_pack;
  std::string loser_pack;
};

struct LoadedPacks {
  std::vector<Pack> packs;
  std::vector<BrokenPack> broken;
  std::vector<Collision> collisions;
};

// The valid packs of the folder, the files that failed and the id collisions; never fails.
LoadedPacks load_packs(const std::filesystem::path& dir);

// What a pack entry stands for among the registered repositories.
struct NoMatch {};
struct Ambiguous {};
using Match = std::variant<NoMatch, const state::RepoEntry*, Ambiguous>;

// Identity -> registered repository, as repo_identity::index_registered_by_identity builds it.
using IdentityIndex = std::unordered_map<std::string, const state::RepoEntry*>;

// The registered repositories that the entry's origin URL and aliases identify (one: a match, more:
// ambiguous); when none, the first repository of the same name (ASCII case ignored) whose origin
// cannot be read.
Match match_pack_repo(const PackRepo& entry, const std::vector<state::RepoEntry>& repos, const IdentityIndex& index);

struct RepoGroup {
  std::vector<state::RepoCommand> commands;  // the first command of an id wins
  std::vector<std::string> excludes;         // each text once, in order of first appearance
  std::vector<std::string> favorites;
};

// Registered repository name -> the lists its matched entries give it, in ascending byte order of
// the names. Repositories without a matched entry have no group.
std::map<std::string, RepoGroup> group_by_registered_repo(const std::vector<Pack>& packs,
                                                          const std::vector<state::RepoEntry>& repos);

}  // namespace config_packs
