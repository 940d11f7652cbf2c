/*
 * Opens a repository with libgit2's failure turned into RepoNotFound, and takes remote prefixes
 * off names.
 */
#include "core/engine/repo.h"


namespace engine {

namespace fs = std::filesystem;

errors::Result<git::Repository> open_repo(const fs::path& path) {
  auto repo = git::open(path);
  if (!repo) return errors::fail(errors::RepoNotFound{.path = path, .cause = repo.error().message});
  return std::move(*repo);
}

std::string strip_remote_prefix(std::string_view name, std::string_view remote) {
  // The size test comes first so that reading the slash's position stays in bounds.
  if (name.size() > remote.size() && name.substr(0, remote.size()) == remote && name[remote.size()] == '/')
    return std::string(name.substr(remote.size() + 1));
  return std::string(name);
}

}  // namespace engine
