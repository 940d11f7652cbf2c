// The worktrees git lists for a clone, each checked to be what it claims to be, and the path of a
// worktree's sparse-checkout file.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "core/policy_overrides/outcome.h"

namespace policy_overrides {

struct WorktreeRegistration {
  std::filesystem::path path;         // canonical
  std::filesystem::path git_dir;      // canonical: the common directory for the main worktree
  std::filesystem::path sparse_file;  // as git reports it
  bool operator==(const WorktreeRegistration&) const = default;
};

struct WorktreeRegistrations {
  std::vector<WorktreeRegistration> worktrees;  // in git's order, the main worktree first
  std::optional<PolicyFinding> reason;          // merged over the worktrees left out
};

// `common_dir` is the clone's canonical common directory.
errors::Result<WorktreeRegistrations> list_worktree_registrations(const std::filesystem::path& clone,
                                                                  const std::filesystem::path& common_dir);

errors::Result<std::filesystem::path> sparse_file_path(const std::filesystem::path& worktree);

// sparse_file_path, through this thread's SparsePathMemo when there is one.
errors::Result<std::filesystem::path> memoized_sparse_file_path(const std::filesystem::path& worktree,
                                                                const std::filesystem::path& git_dir);

// While one lives on this thread, the registration scans ask git for a worktree's sparse-checkout
// path once per worktree folder and git directory: git derives it from the git directory alone, so
// it holds for the scans that one call repeats. Scopes nest; each starts empty.
class SparsePathMemo {
 public:
  SparsePathMemo();
  ~SparsePathMemo();
  SparsePathMemo(const SparsePathMemo&) = delete;
  SparsePathMemo& operator=(const SparsePathMemo&) = delete;

  struct Entry {
    std::filesystem::path worktree, git_dir, sparse_file;
  };

 private:
  friend errors::Result<std::filesystem::path> memoized_sparse_file_path(const std::filesystem::path&,
                                                                         const std::filesystem::path&);
  std::vector<Entry> entries_;
  SparsePathMemo* outer_;
};

}  // namespace policy_overrides
