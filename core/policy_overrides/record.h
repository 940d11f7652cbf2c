// The policy record: the file in a clone's common git directory that says which worktrees this
// program is changing or has changed, how far each has got, and which sparse-checkout settings the
// clone had before. Read from its raw text with every rule checked; written in the pretty layout
// through the owned-file writer.
#pragma once

#include <git2.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace policy_overrides {

inline constexpr std::string_view kPolicyRecordFile = "korvane-manager-policy-overrides.json";

enum class PolicyPhase : std::uint8_t { Applying, Applied, Restoring };
enum class WorktreeStage : std::uint8_t {
  Planned,
  PatternReady,
  Reapplying,
  Applied,
  Restoring,
  Restored,
  Cleaning,
  Cleaned,
};

std::string_view phase_name(PolicyPhase phase);
std::string_view stage_name(WorktreeStage stage);

struct ManagedWorktree {
  std::filesystem::path git_dir;  // the common directory for the main worktree
  std::filesystem::path path;
  WorktreeStage stage = WorktreeStage::Planned;
  bool had_pattern = false;
  bool owns_skip = false;
  bool operator==(const ManagedWorktree&) const = default;
};

struct PolicyRecord {
  std::uint32_t version = 1;
  std::filesystem::path repo_path;
  std::filesystem::path common_dir;
  std::optional<std::string> previous_sparse;
  std::optional<std::string> previous_cone;
  std::vector<std::string> nonlocal_sparse;  // "<scope>\t<value>" as git printed them
  std::vector<std::string> nonlocal_cone;
  PolicyPhase phase = PolicyPhase::Applying;
  std::vector<ManagedWorktree> worktrees;
  bool operator==(const PolicyRecord&) const = default;
};

// The record path of an open repository (main or linked worktree): the file name in the canonical
// common directory, so that every worktree of a clone finds the same record.
errors::Result<std::filesystem::path> policy_record_path(git_repository& repo);

// None when nothing is at the path; otherwise the validated record.
errors::Result<std::optional<PolicyRecord>> read_policy_record(const std::filesystem::path& record_path);

// The file's text: the pretty layout, members in table order; the writer's message when a text is
// not valid UTF-8.
std::expected<std::string, std::string> serialize_policy_record(const PolicyRecord& record);

// With replace_existing false an existing file is left alone and the write fails.
errors::Result<void> write_policy_record(const std::filesystem::path& record_path, const PolicyRecord& record,
                                         bool replace_existing);

// Removes the record file, then the clone's entry from the recovery index.
errors::Result<void> retire_policy_record(const std::filesystem::path& record_path,
                                          const std::filesystem::path& index_path,
                                          const std::filesystem::path& clone_path);

// Some worktree is cleaning or cleaned: the clone's own configuration has been given back.
bool configuration_given_back(const PolicyRecord& record);

// The entry whose git_dir is `git_dir` (path equality), or none.
const ManagedWorktree* find_managed_worktree(const PolicyRecord* record, const std::filesystem::path& git_dir);

}  // namespace policy_overrides
