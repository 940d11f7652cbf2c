/*
 * Examines a repository before a worktree is created and gathers the findings in one Preflight.
 * The order matters: references are packed, then fetched when asked, so that the twin search, the
 * name check and the comparison see them as the fetch left them. A failed packing is only
 * recorded, while an error from a later step is answered at once. The JSON form leaves pack_error
 * out.
 */
#include "core/worktrees/preflight.h"

#include <nlohmann/json.hpp>

#include "core/engine/case_twins.h"
#include "core/engine/git_ops.h"
#include "core/engine/repo.h"
#include "core/text/unicode.h"
#include "core/worktrees/base_branch.h"

namespace worktrees {

namespace fs = std::filesystem;
using engine::BranchAction;
namespace case_twins = engine::case_twins;
namespace fetch = engine::fetch;
namespace git_ops = engine::git_ops;
using engine::strip_remote_prefix;

namespace {

constexpr std::string_view kRemotesPrefix = "refs/remotes/";

// "topic" and "origin/topic" both become refs/remotes/origin/topic. With Topic and topic on origin
// the answer is origin/Topic alone, since the exact spelling is not its own twin.
errors::Result<std::vector<std::string>> origin_case_twins(const fs::path& repo, const std::string& target) {
  const std::string name = strip_remote_prefix(target, "origin");
  // A blank target names no reference, so it has no twins and the references are not read.
  if (text::trim_white_space(name).empty()) return std::vector<std::string>{};
  auto groups = case_twins::remote_twin_groups(repo);
  if (!groups) return errors::fail(std::move(groups.error()));
  // Appended in place: g++ 12 at -O2 reports a moved temporary of prefix + "origin/" + name as read
  // past its inline buffer.
  std::string ref(kRemotesPrefix);
  ref.append("origin/").append(name);
  std::vector<std::string> out;
  // Cutting the 13 characters of "refs/remotes/" leaves the origin/<name> form.
  for (std::string& full : case_twins::twins_of(*groups, ref))
    out.push_back(full.substr(kRemotesPrefix.size()));
  return out;
}

// branch_already_exists when the new name is taken exactly, under origin/, or in another case.
errors::Result<void> ensure_new_branch_free(const fs::path& repo, const std::string& branch) {
  const errors::CoreError taken = errors::BranchAlreadyExists{.branch = branch};
  // The second name also catches a local branch that is literally called origin/<branch>.
  for (const std::string& name : {branch, "origin/" + branch}) {
    auto exists = git_ops::branch_exists(repo, name);
    if (!exists) return errors::fail(std::move(exists.error()));
    if (*exists) return errors::fail(taken);
  }
  if (case_twins::local_branch_twin(repo, branch) || case_twins::remote_branch_twin(repo, "origin", branch))
    return errors::fail(taken);
  return {};
}

}  // namespace

errors::Result<Preflight> preflight_worktree_base(const fs::path& repo, const BranchAction& action, bool fetch_first) {
  Preflight out;
  out.pack_error = case_twins::run_pack_remote_refs(repo);
  if (fetch_first) {
    auto fetched = fetch::fetch_all_prune(repo, action);
    if (!fetched) return errors::fail(std::move(fetched.error()));
    out.fetch_fallback = std::move(fetched->fallback);
  }
  auto twins = origin_case_twins(repo, action.creates() ? action.base : action.branch);
  if (!twins) return errors::fail(std::move(twins.error()));
  out.case_twins = std::move(*twins);

  std::string name;
  if (action.creates()) {
    // This comes before the comparison, so a taken name is reported even when the base would need
    // a decision.
    if (auto free = ensure_new_branch_free(repo, action.branch); !free) return errors::fail(std::move(free.error()));
    // A base on origin cannot lack local commits, so there is nothing to decide.
    if (action.base.starts_with("origin/")) return out;
    name = action.base;
  } else {
    name = strip_remote_prefix(action.branch, "origin");
  }
  auto cmp = compare_with_remote(repo, name);
  if (!cmp) return errors::fail(std::move(cmp.error()));
  // Ahead 0, behind 3 is ready; ahead 2, behind 3 needs a decision. A branch that exists on one
  // side only is ready.
  if (cmp->local_exists && cmp->remote_exists && cmp->ahead > 0)
    out.decision = NeedsDecision{.branch = name, .ahead = cmp->ahead, .behind = cmp->behind};
  return out;
}

// ordered_json keeps the order of insertion, so the order of these assignments is the order of the
// output.
nlohmann::ordered_json preflight_to_json(const Preflight& p) {
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  if (p.decision) {
    v["kind"] = "needs_decision";
    v["branch"] = p.decision->branch;
    v["ahead"] = p.decision->ahead;
    v["behind"] = p.decision->behind;
  } else {
    v["kind"] = "ready";
  }
  // The default value is null, so the key is present even without a fallback.
  v["fetch_fallback"] = p.fetch_fallback ? fetch::fallback_to_json(*p.fetch_fallback) : nlohmann::ordered_json();
  v["case_twins"] = p.case_twins;
  return v;
}

}  // namespace worktrees
