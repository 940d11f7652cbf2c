// Configuration packs: YAML files a team shares to give every developer the same per-repository
// commands, exclude entries and favourite base branches. A pack names each repository by its origin
// URL (plus alias URLs); its entries are matched to the registered repositories by origin identity,
// by name only for a clone without a readable origin, and gathered per registered repository.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "core/state/app_state.h"

namespace config_packs {

struct PackMeta {
  std::string id;
  std::string name;
  std::string generated_at;
  std::uint32_t version = 1;
};

struct PackRepo {
  std::string name;
  std::string origin_url;
  std::vector<std::string> origin_aliases;
  std::vector<state::RepoCommand> commands;
  std::vector<std::string> excludes;
  std::vector<std::string> favorites;
  std::optional<std::string> default_branch;
};

struct ConfigPack {
  std::uint32_t schema_version = 0;
  PackMeta pack;
  std::vector<PackRepo> repos;
};

struct ParsedPack {
  ConfigPack pack;
  std::vector<std::string> warnings;  // unknown keys, in document order
};

// The current format; 0 and 1 are the older one without origin aliases, 3 and above are refused.
inline constexpr std::uint32_t kSchemaVersion = 2;
inline constexpr std::size_t kMaxOriginAliases = 16;
inline constexpr std::size_t kMaxAliasChars = 2048;
// A pack file larger than this is not read.
inline constexpr std::uint64_t kMaxPackFileBytes = std::uint64_t{8} << 20;

// Reads and checks the text of a pack file: config_pack_incompatible for a newer format, else
// config_pack_invalid {path, cause} for the first failed rule. Pure; `path` serves the errors only.
errors::Result<ParsedPack> parse_pack(std::string_view text, const std::filesystem::path& path);

// True when `id` is a slug: ^[a-z0-9][a-z0-9-]*$.
bool is_valid_pack_id(std::string_view id);

// The text of a pack file: opened without blocking, a regular file of at most kMaxPackFileBytes,
// valid UTF-8. The failure is the error's text.
std::expected<std::string, std::string> read_pack_text(const std::filesystem::path& path);

struct BrokenPack {
  std::filesystem::path path;
  std::string cause;
};

struct PackCollision {
  std::string id;  // the command id
  std::string winner_pack;
  std::string loser_pack;
};

struct LoadedPacks {
  std::vector<ConfigPack> packs;  // by pack id (byte order), equal ids in file order
  std::vector<BrokenPack> broken;  // in file order
  std::vector<PackCollision> collisions;
};

// Every "*.yaml" file of the folder, in path order; never fails (an unreadable folder gives three
// empty lists). Nothing is cached.
LoadedPacks load_packs(const std::filesystem::path& dir);

// Installs a checked copy of the pack file `source` as "<id>.yaml" in `dir` (created when missing):
// the bytes as read, through an exclusively created temporary "*.tmp" file that is flushed and
// renamed into place. Answers the pack id.
errors::Result<std::string> import_pack_file(const std::filesystem::path& source, const std::filesystem::path& dir);

// io {"eliminar config pack", "invalid pack id: <id>"}.
errors::CoreError invalid_pack_id(std::string_view id);

// Removes "<id>.yaml" from `dir`; a missing file counts as removed. An id that is not a slug is
// refused with io {"eliminar config pack", "invalid pack id: <id>"}.
errors::Result<void> delete_pack_file(std::string_view id, const std::filesystem::path& dir);

enum class MatchedBy : std::uint8_t { Origin, Name };
std::string_view matched_by_name(MatchedBy by);  // "origin", "name"

struct Unmatched {};
struct Matched {
  const state::RepoEntry* repo = nullptr;
  MatchedBy matched_by = MatchedBy::Origin;
};
struct Ambiguous {
  std::vector<const state::RepoEntry*> repos;  // two or more, in the order found
};
using PackRepoMatch = std::variant<Unmatched, Matched, Ambiguous>;

// Identity -> registered repository, as repo_identity::index_registered_by_identity builds it.
using IdentityIndex = std::unordered_map<std::string, const state::RepoEntry*>;

// The registered repositories that the entry's origin URL and aliases identify (one: a match, more:
// ambiguous); when none, the first repository of the same name (ASCII case ignored) whose origin
// cannot be read.
PackRepoMatch match_pack_repo(const PackRepo& entry, const std::vector<state::RepoEntry>& repos,
                              const IdentityIndex& index);

struct PackContribution {
  std::vector<state::RepoCommand> commands;  // the first command of an id wins
  std::vector<std::string> excludes;         // each text once, in order of first appearance
  std::vector<std::string> favorites;
};

// Registered repository name -> what the matched entries of all packs give it, in ascending byte
// order of the names. Repositories without a matched entry have no contribution.
std::map<std::string, PackContribution> group_by_registered_repo(const std::vector<ConfigPack>& packs,
                                                                 const std::vector<state::RepoEntry>& repos);

}  // namespace config_packs
