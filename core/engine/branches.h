// The branches of one repository as the branch pickers show them: local branches first, then the
// remote-tracking branches no local branch stands for, each with its tip commit and the
// remote-tracking names that differ from it only in letter case. Read through libgit2 only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <git2.h>

#include "core/errors.h"

namespace engine::git_ops {

enum class BranchScope : std::uint8_t { Local, Remote, LocalAndRemote };
std::string_view scope_name(BranchScope s);  // "local", "remote", "local_and_remote"

enum class BranchKind : std::uint8_t { Local, RemoteTracking };

struct BranchInfo {
  std::string name;  // "main", "origin/main"
  BranchScope scope = BranchScope::Local;
  std::string commit;  // 7 hexadecimal characters
  std::string message;
  std::string author;
  std::int64_t age_seconds = 0;  // negative for a commit dated in the future
  std::vector<std::string> case_twins;
  bool operator==(const BranchInfo&) const = default;
};

// The tip of one branch looked up by name; scope Local and no twins.
errors::Result<BranchInfo> branch_info(git_repository& repo, const std::string& name, BranchKind kind);

errors::Result<std::vector<BranchInfo>> list_branches(const std::filesystem::path& repo);

// The entries as a JSON array, keys in record order.
std::string branches_to_json(const std::vector<BranchInfo>& branches);

// The short name of what HEAD points at ("HEAD" when detached); none when the folder is no
// repository, HEAD does not resolve (an unborn branch) or the name is not UTF-8.
std::optional<std::string> repo_head(const std::filesystem::path& repo);

}  // namespace engine::git_ops
