// Modified, staged and untracked counts of one worktree.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "core/errors.h"
#include "core/listing/records.h"

struct git_repository;
struct git_status_list;

namespace listing {

inline constexpr std::chrono::seconds kStatusTimeLimit{60};

// The agent policy files ("/"-separated, relative) that this program hides in the worktree; such
// files look deleted to libgit2 and are not counted as modified.
using HiddenFilesProbe = std::function<std::set<std::string>(git_repository& repo)>;

struct StatusOptions {
  std::chrono::milliseconds time_limit = kStatusTimeLimit;
  HiddenFilesProbe hidden_files;  // empty: policy_overrides::inspect_worktree_policy
};

// Counts from `git status --porcelain=v1` streamed through the line counter; when git cannot start,
// fails, hangs past the limit or cannot be read, the counts come from libgit2's status of `repo`.
errors::Result<DirtyStats> dirty_counts(const std::filesystem::path& worktree, git_repository& repo,
                                        const StatusOptions& options = {});

// The counts of a libgit2 status list: untracked for every new working-folder file, staged for any
// index-side change, modified for any of `modified_flags` and for a working-folder deletion whose
// path `hidden_files` does not name (asked at most once, on the first deletion whose path is valid
// UTF-8; a path that is not is always counted).
DirtyStats count_status_entries(git_status_list& list, git_repository& repo, unsigned modified_flags,
                                const HiddenFilesProbe& hidden_files);

// Counts porcelain v1 lines fed in chunks of any size (lines split at "\n" only).
class PorcelainCounter {
 public:
  void feed(std::string_view chunk);
  const DirtyStats& counts() const { return counts_; }

 private:
  void count(char x, char y);
  DirtyStats counts_;
  int column_ = 0;  // bytes seen of the current line, up to 2
  char x_ = 0;
};

std::expected<DirtyStats, std::error_code> count_porcelain_lines(std::istream& in);

}  // namespace listing
