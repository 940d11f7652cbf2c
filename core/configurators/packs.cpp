#include "core/configurators/packs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "core/files/bounded_read.h"
#include "core/files/whole_file.h"
#include "core/repos/identity.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"

namespace config_packs {

namespace {

namespace fs = std::filesystem;

template <class T>
bool contains(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::vector<fs::path> pack_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() == ".yaml") out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<PackCollision> collisions_of(const std::vector<ConfigPack>& packs) {
  std::vector<PackCollision> out;
  std::unordered_map<std::string, std::string> owner;  // command id -> pack id that used it first
  for (const ConfigPack& pack : packs)
    for (const PackRepo& repo : pack.repos)
      for (const state::RepoCommand& command : repo.commands) {
        auto [it, fresh] = owner.try_emplace(command.id, pack.pack.id);
        if (!fresh && it->second != pack.pack.id)
          out.push_back(PackCollision{.id = command.id, .winner_pack = it->second, .loser_pack = pack.pack.id});
      }
  return out;
}

}  // namespace

errors::CoreError invalid_pack_id(std::string_view id) {
  return errors::io_error_msg("eliminar config pack", "invalid pack id: " + std::string(id));
}

std::string_view matched_by_name(MatchedBy by) { return by == MatchedBy::Origin ? "origin" : "name"; }

std::expected<std::string, std::string> read_pack_text(const fs::path& path) {
  auto bytes = files::read_regular_file(path, kMaxPackFileBytes);
  if (!bytes) return std::unexpected(bytes.error().text());
  if (!text::valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

LoadedPacks load_packs(const fs::path& dir) {
  LoadedPacks out;
  for (const fs::path& file : pack_files(dir)) {
    auto text = read_pack_text(file);
    if (!text) {
      out.broken.push_back(BrokenPack{file, "io: " + text.error()});
      continue;
    }
    auto parsed = parse_pack(*text, file);
    if (!parsed) {
      out.broken.push_back(BrokenPack{file, errors::fmt_core_error(parsed.error())});
      continue;
    }
    out.packs.push_back(std::move(parsed->pack));
  }
  std::stable_sort(out.packs.begin(), out.packs.end(),
                   [](const ConfigPack& a, const ConfigPack& b) { return a.pack.id < b.pack.id; });
  out.collisions = collisions_of(out.packs);
  return out;
}

errors::Result<std::string> import_pack_file(const fs::path& source, const fs::path& dir) {
  auto text = read_pack_text(source);
  if (!text) return errors::fail(errors::io_error_msg("read pack " + source.string(), text.error()));
  auto parsed = parse_pack(*text, source);
  if (!parsed) return errors::fail(std::move(parsed.error()));
  const std::string& id = parsed->pack.pack.id;

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return errors::fail(errors::io_error("create " + dir.string(), ec));
  // A temporary file of its own per import, so that two imports of one id never mix their bytes.
  const fs::path target = dir / (id + ".yaml");
  files::AtomicWriteOptions options;
  options.temp = files::TempName::Unique;
  options.unique_suffix = ".tmp";
  options.create_folder = false;
  options.new_file_mode = 0644;
  options.keep_mode = false;
  auto written = files::write_atomic(target, *text, options);
  if (!written) {
    const files::WriteFailure& f = written.error();
    switch (f.step) {
      case files::WriteStep::CreateTmp:
        return errors::fail(errors::io_error("create tmp " + (f.temp.empty() ? target : f.temp).string(), f.cause));
      case files::WriteStep::WriteTmp: return errors::fail(errors::io_error("write tmp " + f.temp.string(), f.cause));
      case files::WriteStep::Rename:
        return errors::fail(errors::io_error("rename " + f.temp.string() + " -> " + target.string(), f.cause));
      default: return errors::fail(errors::io_error("fsync tmp " + f.temp.string(), f.cause));
    }
  }
  return id;
}

errors::Result<void> delete_pack_file(std::string_view id, const fs::path& dir) {
  if (!is_valid_pack_id(id)) return errors::fail(invalid_pack_id(id));
  const fs::path file = dir / (std::string(id) + ".yaml");
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return errors::fail(errors::io_error_errno("delete " + file.string(), errno));
  return {};
}

PackRepoMatch match_pack_repo(const PackRepo& entry, const std::vector<state::RepoEntry>& repos,
                              const IdentityIndex& index) {
  std::vector<const state::RepoEntry*> found;
  auto look_up = [&](const std::string& url) {
    auto it = index.find(repo_identity::normalize_url(url));
    if (it == index.end()) return;
    const bool known = std::any_of(found.begin(), found.end(),
                                   [&](const state::RepoEntry* r) { return r->path == it->second->path; });
    if (!known) found.push_back(it->second);
  };
  look_up(entry.origin_url);
  for (const std::string& alias : entry.origin_aliases) look_up(alias);
  if (found.size() == 1) return Matched{found.front(), MatchedBy::Origin};
  if (found.size() > 1) return Ambiguous{std::move(found)};
  for (const state::RepoEntry& repo : repos)
    if (text::ascii_iequal(repo.name, entry.name) && !repo_identity::read_origin_url(repo.path))
      return Matched{&repo, MatchedBy::Name};
  return Unmatched{};
}

std::map<std::string, PackContribution> group_by_registered_repo(const std::vector<ConfigPack>& packs,
                                                                 const std::vector<state::RepoEntry>& repos) {
  const IdentityIndex index = repo_identity::index_registered_by_identity(repos);
  std::map<std::string, PackContribution> groups;
  for (const ConfigPack& pack : packs) {
    for (const PackRepo& entry : pack.repos) {
      const PackRepoMatch match = match_pack_repo(entry, repos, index);
      const auto* matched = std::get_if<Matched>(&match);
      if (!matched) continue;
      PackContribution& group = groups[matched->repo->name];
      for (const state::RepoCommand& command : entry.commands) {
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
