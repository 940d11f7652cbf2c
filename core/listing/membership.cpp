/*
 * Decides membership by comparing canonical paths: a folder belongs when it is the top of its own
 * work tree and shares its common git folder with the repository. common_dir_of resolves the
 * repository side, open_member checks a candidate against it, and ensure_worktree_of_repo chains
 * the two and turns every refusal into one error.
 */
#include "core/listing/membership.h"

namespace listing {

namespace fs = std::filesystem;

namespace {

// Null is an expected input: libgit2 answers it as the working directory of a bare repository.
std::optional<fs::path> canonical(const char* p) {
  if (!p) return std::nullopt;
  std::error_code ec;
  fs::path out = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return out;
}

}  // namespace

std::optional<fs::path> common_dir_of(const fs::path& repo_path) {
  auto repo = git::open(repo_path);
  if (!repo) return std::nullopt;
  return canonical(git_repository_commondir(repo->get()));
}

std::optional<MemberWorktree> open_member(const fs::path& repo_common, const fs::path& worktree_path) {
  std::error_code ec;
  fs::path canon = fs::canonical(worktree_path, ec);
  if (ec) return std::nullopt;
  auto worktree = git::open(canon);
  if (!worktree) return std::nullopt;
  auto workdir = canonical(git_repository_workdir(worktree->get()));
  if (!workdir || *workdir != canon) return std::nullopt;
  // A linked worktree has a git folder of its own, so only the common folder can show that two
  // worktrees share a repository.
  auto worktree_common = canonical(git_repository_commondir(worktree->get()));
  if (!worktree_common || *worktree_common != repo_common) return std::nullopt;
  return MemberWorktree{std::move(canon), std::move(*worktree)};
}

errors::Result<fs::path> ensure_worktree_of_repo(const fs::path& repo_path, const fs::path& worktree_path) {
  if (auto common = common_dir_of(repo_path))
    if (auto member = open_member(*common, worktree_path)) return std::move(member->path);
  return errors::fail(errors::NotAWorktreeOfRepo{.repo = repo_path, .path = worktree_path});
}

}  // namespace listing
