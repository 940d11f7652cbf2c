// What a clean may remove from one worktree: git's ignored untracked paths, narrowed and annotated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/errors.h"

namespace clean {

struct CleanCandidate {
  std::string rel;  // relative to the worktree, "/"-separated, no trailing "/"
  bool is_dir = false;
  bool known_build = false;
  bool local_exclude = false;
  bool operator==(const CleanCandidate&) const = default;
};

struct IgnoreMatch {
  std::string source;
  std::uint32_t line = 0;
};

using IgnoreMap = std::unordered_map<std::string, IgnoreMatch>;
using TrackedGitignores = std::unordered_set<std::string>;

// Whether a component is one of the agents' and tools' own names (ASCII case ignored).
bool is_protected_name(std::string_view component);
// Whether the last component of `rel` names a known kind of build or tool output.
bool is_known_build(std::string_view rel);

// One raw path of git's listing: the candidate path, or none (empty, protected, not confinable or
// beginning with ".").
std::optional<std::string> filter_candidate(std::string_view raw);

// git -C <worktree> <args...>: its output stream, io {"spawn git <first>"} or git_failed.
errors::Result<std::string> git_output(const std::filesystem::path& worktree, const std::vector<std::string>& args);

// git check-ignore -v -z --no-index --stdin over the rels, fed by a writer thread.
errors::Result<IgnoreMap> check_ignore(const std::filesystem::path& worktree, const std::vector<std::string>& rels);

bool is_tracked_gitignore_source(std::string_view source, const TrackedGitignores& tracked);

errors::Result<std::vector<CleanCandidate>> collect_candidates(const std::filesystem::path& worktree);

// Longest run of pathspec bytes (each plus one separator) one undecided-folder listing takes.
inline constexpr std::size_t kPathspecBatchBytes = 16384;
// Cuts pathspecs into the batches of that listing, in order.
std::vector<std::vector<std::string>> pathspec_batches(const std::vector<std::string>& pathspecs);

}  // namespace clean
