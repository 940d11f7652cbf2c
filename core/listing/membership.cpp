#include "core/listing/membership.h"

#include <optional>

#include "core/git/libgit2.h"

namespace listing {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> canonical(const char* p) {
  if (!p) return std::nullopt;
  std::error_code ec;
  fs::path out = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return out;
}

std::optional<fs::path> member_path(const fs::path& repo_path, const fs::path& worktree_path) {
  std::error_code ec;
  fs::path canon = fs::canonical(worktree_path, ec);
  if (ec) return std::nullopt;
  auto repo = git::open(repo_path);
  if (!repo) return std::nullopt;
  auto worktree = git::open(canon);
  if (!worktree) return std::nullopt;
  auto workdir = canonical(git_repository_workdir(worktree->get()));
  if (!workdir || *workdir != canon) return std::nullopt;
  auto common = canonical(git_repository_commondir(repo->get()));
  auto worktree_common = canonical(git_repository_commondir(worktree->get()));
  if (!common || !worktree_common || *common != *worktree_common) return std::nullopt;
  return canon;
}

}  // namespace

errors::Result<fs::path> ensure_worktree_of_repo(const fs::path& repo_path, const fs::path& worktree_path) {
  if (auto canon = member_path(repo_path, worktree_path)) return *canon;
  return errors::fail(errors::NotAWorktreeOfRepo{.repo = repo_path, .path = worktree_path});
}

}  // namespace listing
