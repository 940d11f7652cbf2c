/*
 * Works out which protected files are absent from a worktree only because the applied policy hides
 * them, by checking one condition after another and giving the empty set at the first that fails.
 * The checks run from links in the folder's path to the policy record and its entry for this
 * worktree, then to git's configuration and the sparse-checkout pattern, and last to each file's
 * index entry. The caller's repository supplies just the working directory; the rest is read
 * through a repository opened anew. Exceptions end in the empty set too.
 */
#include "core/policy_overrides/inspection.h"

#include <git2.h>

#include <filesystem>
#include <optional>

#include "core/engine/repo.h"
#include "core/git/libgit2.h"
#include "core/paths/lexical.h"
#include "core/policy_overrides/outcome.h"
#include "core/policy_overrides/owned_file.h"
#include "core/policy_overrides/record.h"

namespace policy_overrides {

namespace fs = std::filesystem;

namespace {

using Names = std::set<std::string>;

// The path and its ancestors hold no link, and they could all be inspected.
bool link_free(const fs::path& p) {
  auto found = find_reparse_point(p);
  return found && !*found;
}

// None stands both for a null text, which libgit2 gives for the working directory of a bare
// repository, and for a path that cannot be resolved.
std::optional<fs::path> canonical_or_none(const char* text) {
  if (!text) return std::nullopt;
  auto c = canonical_path(git::to_path(text));
  if (!c) return std::nullopt;
  return std::move(*c);
}

// Present with exactly this value; unset or unreadable is not proven.
bool bool_is(const git_config& config, const char* key, bool expected) {
  int value = 0;
  if (git_config_get_bool(&value, &config, key) != 0) return false;
  return (value != 0) == expected;
}

// extensions.worktreeConfig is off: unset, or a readable false.
bool worktree_config_off(const git_config& config) {
  int value = 0;
  const int rc = git_config_get_bool(&value, &config, "extensions.worktreeConfig");
  if (rc == GIT_ENOTFOUND) return true;
  return rc == 0 && value == 0;
}

// The linked worktree is valid and registered at exactly this folder.
bool linked_worktree_matches(git_repository& repo, const fs::path& workdir) {
  git_worktree* raw = nullptr;
  if (git_worktree_open_from_repository(&raw, &repo) != 0) return false;
  const git::Worktree worktree(raw);
  if (git_worktree_validate(worktree.get()) != 0) return false;
  const auto recorded = canonical_or_none(git_worktree_path(worktree.get()));
  return recorded && paths::components_equal(*recorded, workdir);
}

Names inspect(git_repository& given) {
  const char* given_workdir = git_repository_workdir(&given);
  if (!given_workdir) return {};
  const fs::path workdir_text = git::to_path(given_workdir);
  // This must look at the path before canonical_path resolves it, since a resolved path no longer
  // shows the links it went through.
  if (!link_free(workdir_text) || !link_free(workdir_text / ".git")) return {};

  auto repo = engine::open_repo(workdir_text);
  if (!repo) return {};
  auto record_path = policy_record_path(**repo);
  if (!record_path) return {};
  auto record = read_policy_record(*record_path);
  if (!record || !*record) return {};
  // The record has to lie in the very common directory it names, so a record carried over from
  // another clone proves nothing here.
  if (!paths::components_equal((*record)->common_dir, record_path->parent_path())) return {};

  auto canonical = canonical_path(workdir_text);
  if (!canonical) return {};
  const fs::path workdir = std::move(*canonical);
  const auto opened_workdir = canonical_or_none(git_repository_workdir(repo->get()));
  if (!opened_workdir || !paths::components_equal(*opened_workdir, workdir)) return {};
  const auto git_dir = canonical_or_none(git_repository_path(repo->get()));
  if (!git_dir) return {};

  // The entry is looked up by git directory and must then agree on the folder as well. Its own
  // stage counts and not the record's phase: an entry in Reapplying hides nothing.
  const ManagedWorktree* entry = find_managed_worktree(&**record, *git_dir);
  if (!entry || !paths::components_equal(entry->path, workdir) || entry->stage != WorktreeStage::Applied ||
      !entry->owns_skip)
    return {};
  if (git_repository_is_worktree(repo->get()) && !linked_worktree_matches(**repo, workdir)) return {};

  // A snapshot lets the three keys below be read from one state of the configuration, even if it
  // is being changed meanwhile.
  auto config = git::config_snapshot(**repo);
  if (!config) return {};
  if (!worktree_config_off(**config) || !bool_is(**config, "core.sparseCheckout", true) ||
      !bool_is(**config, "core.sparseCheckoutCone", false))
    return {};

  const fs::path sparse_file = *git_dir / "info" / "sparse-checkout";
  if (!link_free(sparse_file)) return {};
  auto pattern = read_optional_file(sparse_file);
  if (!pattern || !*pattern || **pattern != MANAGED_SPARSE_PATTERN) return {};

  auto index = git::index(**repo);
  if (!index) return {};
  Names hidden;
  for (std::string_view rel : kProtectedFiles) {
    const fs::path file = workdir / rel;
    auto link = find_reparse_point(file);
    if (!link) return {};
    // A link at the path means something is there, so only this file is left out. A check that
    // fails, by contrast, empties the whole answer.
    if (*link) continue;
    auto exists = path_exists(file);
    if (!exists) return {};
    if (*exists) continue;
    // Stage 0 is the merged entry; a file in conflict has only stages 1 to 3 and is therefore not
    // counted as hidden.
    const auto e = git::index_entry(**index, std::string(rel), 0);
    if (e && e->skip_worktree && !e->intent_to_add && !e->assume_valid) hidden.emplace(rel);
  }
  return hidden;
}

}  // namespace

std::set<std::string> inspect_worktree_policy(git_repository& repo) {
  try {
    return inspect(repo);
  } catch (...) {
    return {};
  }
}

}  // namespace policy_overrides
