/*
 * Decides which worktrees and which of their entries a repository clean deals with.
 * list_repo_worktrees checks that the path is the repository's main worktree and lists the folders
 * that exist, select_for_clean applies the rules to one worktree's candidates, and worktree_alias
 * gives the name to show.
 */
#include "core/repos/clean/select.h"

#include <algorithm>
#include <unordered_set>

#include "core/git/libgit2.h"
#include "core/paths/lexical.h"
#include "core/text/utf8.h"

namespace repo_clean {
namespace {

namespace fs = std::filesystem;

std::string slashed(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::unordered_set<std::string> slashed_set(const std::vector<std::string>& texts) {
  std::unordered_set<std::string> out;
  for (const auto& t : texts) out.insert(slashed(t));
  return out;
}

// Falls back to the path as given when it cannot be resolved, for example because it does not
// exist.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

std::vector<std::string> select_for_clean(const std::vector<::clean::CleanCandidate>& candidates, bool is_main,
                                          const state::CleanRules& rules) {
  const auto never = slashed_set(rules.never_touch);
  const auto always = is_main ? slashed_set(rules.always_delete) : std::unordered_set<std::string>{};
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    const std::string r = slashed(c.rel);
    // Tested first, so never_touch and local excludes win over always_delete: a path in both lists
    // is kept.
    if (never.contains(r) || c.local_exclude) continue;
    // Applies to the main worktree only. There an unknown "out" needs an always_delete entry,
    // while in a linked worktree it is selected without one.
    if (is_main && !c.known_build && !always.contains(r)) continue;
    // The path is returned as it came, not in its slashed form, because callers look it up again
    // among the candidates by exact text.
    out.push_back(c.rel);
  }
  return out;
}

errors::Result<std::vector<RepoWorktree>> list_repo_worktrees(const fs::path& repo) {
  auto opened = git::open(repo);
  if (!opened) return errors::fail(errors::RepoNotFound{.path = repo, .cause = opened.error().message});
  git_repository& r = **opened;
  const char* workdir = git_repository_workdir(&r);
  // Refuses a linked worktree and a bare repository, which has no working folder.
  if (git_repository_is_worktree(&r) || !workdir) return errors::fail(errors::NotAWorktreeOfRepo{.repo = repo, .path = repo});
  const fs::path main = canonical_or_same(git::to_path(workdir));
  // With links resolved on both sides, repo must be the main worktree's root itself; a path to
  // some other folder is refused.
  if (!paths::components_equal(main, canonical_or_same(repo)))
    return errors::fail(errors::NotAWorktreeOfRepo{.repo = repo, .path = repo});
  std::vector<RepoWorktree> out;
  std::error_code ec;
  if (fs::is_directory(main, ec)) out.push_back({main, true});
  auto names = git::worktree_names(r);
  if (!names) return errors::fail(names.error().io("listando worktrees en " + repo.string()));
  for (const auto& name : *names) {
    auto wt = git::lookup_worktree(r, name);
    // An entry that cannot be looked up is skipped, so one broken worktree does not hide the
    // others.
    if (!wt) continue;
    const fs::path p = git::to_path(git_worktree_path(wt->get()));
    if (fs::is_directory(p, ec)) out.push_back({p, false});
  }
  return out;
}

std::string worktree_alias(const fs::path& worktree, bool is_main, std::string_view repo_name) {
  if (is_main) return std::string(repo_name);
  auto name = paths::file_name(worktree);
  if (!name) return {};
  const std::string s = name->string();
  return text::valid_utf8(s) ? s : std::string();
}

}  // namespace repo_clean
