/*
 * Builds the pack-repository part of a pack listing in two steps: collect_config_pack_entries
 * copies each pack repository and resolves it against the registered ones, and
 * write_pack_repos_entry turns those entries into JSON text at the end of the caller's string. The
 * entries hold their own copies of names and paths, so they can outlive the pack and registry
 * vectors. The writer appends one object member, not a whole object, so the caller supplies the
 * braces and any comma before it.
 */
#include "desktop/repos/config_pack_entries.h"

#include "core/json/write.h"
#include "core/state/app_state_json.h"

namespace app {

namespace {

void append_strings(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    json_write::append_string_lossy(out, texts[i]);
  }
  out += ']';
}

// Keeps absent and empty apart: no value gives null, a present empty text gives "".
void append_opt(std::string& out, const std::optional<std::string>& text) {
  if (text) json_write::append_string_lossy(out, *text);
  else out += "null";
}

std::string_view status_name(MatchStatus s) {
  switch (s) {
    case MatchStatus::Matched: return "matched";
    case MatchStatus::Ambiguous: return "ambiguous";
    case MatchStatus::Unmatched: break;
  }
  return "unmatched";
}

}  // namespace

std::vector<PackRepoEntry> collect_config_pack_entries(const std::vector<config_packs::PackRepo>& pack_repos,
                                                       const std::vector<state::RepoEntry>& registered,
                                                       const config_packs::IdentityIndex& index) {
  std::vector<PackRepoEntry> out;
  out.reserve(pack_repos.size());
  for (const config_packs::PackRepo& repo : pack_repos) {
    // The reference is valid until the next emplace_back, so the whole entry is filled before the
    // loop goes on.
    PackRepoEntry& e = out.emplace_back();
    e.name = repo.name;
    e.origin_url = repo.origin_url;
    e.origin_aliases = repo.origin_aliases;
    e.default_branch = repo.default_branch;
    e.commands = repo.commands;
    e.excludes = repo.excludes;
    e.favorites = repo.favorites;
    const config_packs::PackRepoMatch match = config_packs::match_pack_repo(repo, registered, index);
    if (const auto* m = std::get_if<config_packs::Matched>(&match)) {
      e.matched_by = m->matched_by;
      e.resolved_name = m->repo->name;
      e.resolved_path = m->repo->path;
      e.match_status = MatchStatus::Matched;
    } else if (const auto* a = std::get_if<config_packs::Ambiguous>(&match)) {
      // matched_by and the resolved fields stay empty here: the candidates are listed and none is
      // chosen. The remaining alternative sets nothing and keeps the default Unmatched.
      e.match_status = MatchStatus::Ambiguous;
      for (const state::RepoEntry* r : a->repos) e.ambiguous_matches.push_back({r->name, r->path});
    }
  }
  return out;
}

void write_pack_repos_entry(std::string& out, const std::vector<PackRepoEntry>& entries) {
  out += "\"repos\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PackRepoEntry& e = entries[i];
    if (i > 0) out += ',';
    out += "{\"name\":";
    json_write::append_string_lossy(out, e.name);
    out += ",\"origin_url\":";
    json_write::append_string_lossy(out, e.origin_url);
    out += ",\"origin_aliases\":";
    append_strings(out, e.origin_aliases);
    out += ",\"default_branch\":";
    append_opt(out, e.default_branch);
    out += ",\"commands\":";
    // The commands go to a separate string first, so that a failed serialization cannot leave
    // partial text in out; the field then reads [] and the JSON stays valid.
    std::string commands;
    if (!state::serialize_repo_commands(commands, e.commands)) commands = "[]";
    out += commands;
    out += ",\"excludes\":";
    append_strings(out, e.excludes);
    out += ",\"favorites\":";
    append_strings(out, e.favorites);
    out += ",\"matched_by\":";
    append_opt(out, e.matched_by ? std::optional<std::string>(config_packs::matched_by_name(*e.matched_by)) : std::nullopt);
    out += ",\"resolved_name\":";
    append_opt(out, e.resolved_name);
    out += ",\"resolved_path\":";
    // With invalid bytes replaced, the written path is for display and may not name the same
    // folder on disk.
    append_opt(out, e.resolved_path ? std::optional<std::string>(json_write::path_lossy(*e.resolved_path)) : std::nullopt);
    out += ",\"match_status\":\"";
    // Written between quotes without escaping, which holds only while status_name returns fixed
    // plain words.
    out += status_name(e.match_status);
    out += "\",\"ambiguous_matches\":[";
    for (std::size_t j = 0; j < e.ambiguous_matches.size(); ++j) {
      if (j > 0) out += ',';
      out += "{\"name\":";
      json_write::append_string_lossy(out, e.ambiguous_matches[j].name);
      out += ",\"path\":";
      json_write::append_string_lossy(out, json_write::path_lossy(e.ambiguous_matches[j].path));
      out += '}';
    }
    out += "]}";
  }
  out += ']';
}

}  // namespace app
