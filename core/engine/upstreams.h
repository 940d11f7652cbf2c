// The upstream reference names of local branches, found as git_branch_upstream
// finds them but from one configuration, each remote's fetch refspecs read once,
// and without git_remote_lookup.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/git/libgit2.h"

namespace engine::git_ops {

class Upstreams {
 public:
  // For a few branches the repository's loaded configuration is read, each value
  // checked against its file; for many, one snapshot copied up front.
  enum class Lookups { few, many };
  explicit Upstreams(git_repository &repo, Lookups lookups = Lookups::few);

  // branch.<name>.remote and .merge through the remote's first fetch refspec
  // whose source matches (the merge name itself for remote "."); the full
  // reference name, not checked to exist.
  std::optional<std::string> ref_name(const std::string &branch);

  // The upstream reference itself, when it exists.
  std::optional<git::Reference> reference(const std::string &branch);

 private:
  std::optional<std::string> value(const std::string &branch, std::string_view key) const;
  const std::vector<git::Refspec> &fetch_refspecs(const std::string &remote);

  git_repository &repo_;
  git::Config config_;
  std::unordered_map<std::string, std::vector<git::Refspec>> refspecs_;
};

}  // namespace engine::git_ops
