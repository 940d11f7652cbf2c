// A repository is known by the remote it was cloned from: two remotes name the same repository
// exactly when their normalised URLs are equal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <iterator>
#include <type_traits>
#include <unordered_map>

namespace repo_identity {

// The identity of a remote URL: trimmed, without http(s)/ssh scheme, "git@" and trailing ".git",
// scp-style "host:path" folded to "host/path" (a port after ':' is kept), lower-cased (Unicode).
std::string normalize_url(std::string_view url);

// The URL of the remote "origin" of the repository at exactly this path; none when the folder is
// not a repository, has no origin or the URL is not valid UTF-8 (a remote without URL gives "").
std::optional<std::string> read_origin_url(const std::filesystem::path& repo);

// True when the repository has an origin whose identity equals that of `url`.
bool origin_matches(const std::filesystem::path& repo, std::string_view url);

// Identity -> registered repository (anything with a `path`), the first in list order winning;
// repositories without a readable origin are left out. Entries are borrowed from `repos`.
template <class Entries>
auto index_registered_by_identity(const Entries& repos) {
  using Entry = std::remove_cvref_t<decltype(*std::begin(repos))>;
  std::unordered_map<std::string, const Entry*> index;
  for (const Entry& entry : repos) {
    auto origin = read_origin_url(entry.path);
    if (!origin) continue;
    index.try_emplace(normalize_url(*origin), &entry);
  }
  return index;
}

}  // namespace repo_identity
