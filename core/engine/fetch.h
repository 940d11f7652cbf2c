// Fetch that recognises case-collision failures of remote branches, repairs by packing the
// remote-tracking references and retries, and falls back to a fetch of the one branch the caller
// needs. Every text it answers (log lines, error output, the fallback record) has passed the
// redactor: remote URLs may carry credentials.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/engine/case_twins.h"
#include "core/errors.h"

namespace engine {
struct BranchAction;
}

namespace engine::fetch {

struct FetchSpec {
  std::string remote;   // "origin"
  std::string refspec;  // "refs/heads/<branch>"
  std::string branch;   // without remote prefix
};

// {origin, refs/heads/<name>, name}.
FetchSpec origin_branch_spec(std::string_view name);
// "+refs/heads/x:refs/remotes/origin/x".
std::string describe_branch_spec(const FetchSpec& spec);

struct FetchRefsOutcome {
  errors::Result<std::vector<std::string>> result;
  std::vector<std::string> collided;  // filled only when the fetch finally failed
  std::optional<std::string> heal_error;
};

struct FetchFallback {
  std::string branch;
  std::string error;
  std::vector<std::string> collided;
  std::vector<std::string> rejected;
  std::optional<std::string> heal_error;
  bool operator==(const FetchFallback&) const = default;
};
// {"branch","error","collided","rejected","heal_error"} in this order.
nlohmann::ordered_json fallback_to_json(const FetchFallback& fallback);

struct FetchOutcome {
  std::vector<std::string> log;
  std::optional<FetchFallback> fallback;
};

// The branch names (without remote) that git reported as not updatable, in first-seen order.
std::vector<std::string> parse_rejected_refs(std::string_view text);
// git's error output with the case-insensitive-file-system advice replaced by one plain line.
std::string clean_fetch_stderr(std::string_view text);

// Whether refs/remotes/<remote>/<branch> is, ignoring case, a member of some group.
bool twin_groups_contain(const case_twins::TwinGroups& groups, std::string_view remote, std::string_view branch);
// Members that begin with the prefix, the prefix cut off, in group order.
std::vector<std::string> refs_under_prefix(const case_twins::TwinGroups& groups, std::string_view prefix);

// The broad fetch (complete argument list) with repair and retries; `remote` names whose
// remote-tracking references are examined.
FetchRefsOutcome fetch_refs(const std::filesystem::path& folder, const std::vector<std::string>& args,
                            std::string_view remote);
// fetch_refs plus the targeted fallback that fetches only the requested branch.
errors::Result<FetchOutcome> fetch_with_case_twins(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& args, const FetchSpec& spec);
// `fetch --all --prune` before a worktree is created, with the fallback for the plan's branch (the
// base of a new branch).
errors::Result<FetchOutcome> fetch_all_prune(const std::filesystem::path& repo, const BranchAction& action);

// Masks credentials, and the query values of URLs, in a text that came from a fetch.
std::string scrub(std::string_view text);

}  // namespace engine::fetch
