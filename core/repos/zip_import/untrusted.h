// An imported repository comes from someone else: its hooks and the configuration keys whose values
// git runs as commands would run under every later git command. This disables both before the
// repository is put into use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"

namespace git_import::untrusted {

// Name of the folder inside the git folder that receives the hooks taken out of use.
inline constexpr const char* kQuarantineDir = "korvane-quarantined-hooks";

struct Disabled {
  std::vector<std::string> hooks;   // names of the entries moved out of hooks/, sorted
  std::vector<std::string> config;  // configuration keys removed (as git spells them), sorted, once each
  bool empty() const { return hooks.empty() && config.empty(); }
};

// True for a key of the repository's own configuration that is removed on import: every key whose
// value git runs as a program (editors, pagers, fsmonitor, ssh, credential and diff/merge/filter
// drivers...), core.hooksPath, the protocol allowances and the includes.
bool is_disabled_key(std::string_view key);

// Why the repository at `root` is refused: its git folder would not be its own `.git` folder, so
// that configuration and hooks would come from a place the scrub below never sees. A `.git` that
// is a file naming a folder that exists (in the archive or anywhere else), a `.git` that is neither
// a folder nor a file, a `commondir` in it, or linked worktrees described in its `worktrees`
// folder (their `gitdir` and `commondir` files point elsewhere). A `.git` file naming nothing is
// left to the open that follows, which cannot open it. None when the repository keeps to itself.
std::optional<std::string> foreign_git_dir(const std::filesystem::path& root);

// Moves every entry of <git_dir>/hooks except the "*.sample" files into
// <git_dir>/korvane-quarantined-hooks/ and removes the disabled keys from <git_dir>/config and
// <git_dir>/config.worktree. A configuration that libgit2 cannot read is left alone (no git can
// use it either). Errors: io.
errors::Result<Disabled> disable(const std::filesystem::path& git_dir);

}  // namespace git_import::untrusted
