// The readiness check of one worktree before the policy changes it, the change check of the
// protected files, and the check that they are gone; with the index listings these rest on.
#pragma once

#include <git2.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/policy_overrides/outcome.h"
#include "core/policy_overrides/record.h"
#include "core/policy_overrides/registrations.h"

namespace policy_overrides {

// What a sparse-checkout file holds: nothing, one of the two patterns, or anything else.
enum class SparseKind : std::uint8_t { Absent, Managed, Neutral, Other };
SparseKind classify_sparse(const std::optional<std::string>& content);

// One record of `git ls-files -v`: a tag letter ('S' skip-worktree, lower case assume-unchanged)
// and the path relative to the work tree.
struct IndexFlagEntry {
  char tag = 'H';
  std::string path;
  bool operator==(const IndexFlagEntry&) const = default;
};

// What the readiness check reads from a worktree's index, taken in one pass over the index file.
struct IndexFacts {
  std::vector<std::filesystem::path> conflicts;  // as unmerged_paths gives them
  std::vector<IndexFlagEntry> flagged;           // the entries tagged 'S' or in lower case, in index order
  std::vector<IndexFlagEntry> protected_entries;  // the entries at or below a protected path, in index order
  std::array<bool, kProtectedFiles.size()> tracked{};  // an entry at or below each protected path
  // Per protected path, the entries at or below it that are hidden (stage 0, skip-worktree) and,
  // when the hidden entry at the path itself is the only one, its object and mode.
  struct Hidden {
    std::size_t entries = 0, hidden = 0;
    bool only_entry = false;
    std::array<unsigned char, 20> id{};
    std::uint32_t mode = 0;
  };
  std::array<Hidden, kProtectedFiles.size()> hidden{};
};
// The index file of the worktree's git directory, with the tags that `git ls-files -v` prints. None
// where git's answer could differ: an index this reader does not take in full (see
// read_index_file), or a skip-worktree entry whose file is present (git drops that flag as it reads
// the index when sparse checkout is on); the git listings answer then.
std::optional<IndexFacts> read_index_facts(const WorktreeRegistration& worktree);

// Every entry, or (with paths) the protected files' entries.
errors::Result<std::vector<IndexFlagEntry>> list_index_flags(const std::filesystem::path& worktree,
                                                             bool protected_files_only);
// The protected files' entries as list_index_flags gives them, from the index file when it can tell.
errors::Result<std::vector<IndexFlagEntry>> protected_index_flags(const WorktreeRegistration& worktree);
// The conflicted paths, each once, joined to the worktree.
errors::Result<std::vector<std::filesystem::path>> unmerged_paths(const std::filesystem::path& worktree);
// Assume-unchanged entries, and skip-worktree entries that are not this program's.
std::vector<std::filesystem::path> foreign_flag_paths(const std::filesystem::path& worktree,
                                                      const std::vector<IndexFlagEntry>& entries,
                                                      bool expect_own_flags);

errors::Result<std::optional<PolicyFinding>> check_worktree(const WorktreeRegistration& worktree,
                                                            const PolicyRecord* record);
errors::Result<std::optional<PolicyFinding>> check_worktrees(const std::vector<WorktreeRegistration>& worktrees,
                                                             const PolicyRecord* record);
errors::Result<std::optional<PolicyFinding>> protected_file_changes(git_repository& repo,
                                                                    const std::filesystem::path& worktree,
                                                                    bool restore_mode);
errors::Result<std::vector<std::filesystem::path>> visible_policy_files(const WorktreeRegistration& worktree);
errors::Result<std::optional<PolicyOutcome>> verify_policy_files_gone(const WorktreeRegistration& worktree,
                                                                      const PolicyRecord& record);

// Test hook: answers the errno of the one-byte read of a protected file (0: the read worked) on
// this thread instead of reading; empty: the real read.
void set_protected_read_probe_for_tests(std::function<int(const std::filesystem::path&)> probe);

}  // namespace policy_overrides
