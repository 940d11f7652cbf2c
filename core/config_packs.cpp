/*
 * Resolves each pack entry to a registered repository and merges the entries' lists into one group
 * per repository name. group_by_registered_repo builds the identity index once and passes it to
 * match_pack_repo for every entry; entries without a single clear match add nothing. Matches are
 * pointers into the caller's repository list, which must outlive them and stay unmodified.
 */
#include "core/config_packs.h"

#include <algorithm>

#include "core/repo_identity.h"

namespace config_packs {

namespace {

// Folds A-Z alone, so accented letters must match byte for byte. The size check comes first
// because std::equal reads as many bytes of b as a has.
bool ascii_iequal(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : static_cast<char>(c); };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

template <class T>
bool contains(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

LoadedPacks load_packs(const std::filesystem::path& /*dir*/) { return {}; }

Match match_pack_repo(const PackRepo& entry, const std::vector<state::RepoEntry>& repos, const IdentityIndex& index) {
  std::vector<const state::RepoEntry*> found;
  auto look_up = [&](const std::string& url) {
    auto it = index.find(repo_identity::normalize_url(url));
    // A URL and an alias leading to the same repository count once; without this check they would
    // look ambiguous.
    if (it != index.end() && !contains(found, it->second)) found.push_back(it->second);
  };
  look_up(entry.origin_url);
  for (const std::string& alias : entry.origin_aliases) look_up(alias);
  if (found.size() == 1) return found.front();
  // Ends here without trying the name, which could otherwise pick one of the disputed
  // repositories.
  if (found.size() > 1) return Ambiguous{};
  for (const state::RepoEntry& repo : repos)
    if (ascii_iequal(repo.name, entry.name) && !repo_identity::read_origin_url(repo.path)) return &repo;
  return NoMatch{};
}

std::map<std::string, RepoGroup> group_by_registered_repo(const std::vector<Pack>& packs,
                                                          const std::vector<state::RepoEntry>& repos) {
  const IdentityIndex index = repo_identity::index_registered_by_identity(repos);
  std::map<std::string, RepoGroup> groups;
  for (const Pack& pack : packs) {
    for (const PackRepo& entry : pack.repos) {
      const Match match = match_pack_repo(entry, repos, index);
      const auto* const* repo = std::get_if<const state::RepoEntry*>(&match);
      if (!repo) continue;
      // Creates the group even when the entry's lists are empty. Repositories registered under the
      // same name share one.
      RepoGroup& group = groups[(*repo)->name];
      for (const state::RepoCommand& command : entry.commands) {
        // Checked against what is already gathered, so repeats within one entry are dropped as
        // well as those from later packs.
        const bool known = std::any_of(group.commands.begin(), group.commands.end(),
                                       [&](const state::RepoCommand& c) { return c.id == command.id; });
        if (!known) group.commands.push_back(command);
      }
      for (const std::string& e : entry.excludes)
        if (!contains(group.excludes, e)) group.excludes.push_back(e);
      for (const std::string& f : entry.favorites)
        if (!contains(group.favorites, f)) group.favorites.push_back(f);
    }
  }
  return groups;
}

}  // namespace config_packs
