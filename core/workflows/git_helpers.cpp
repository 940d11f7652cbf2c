/*
 * Runs git as a child process and turns its exit status and output into answers for the workflow
 * engine. The options of each call come from one function, which sets the C locale that the text
 * searches rely on. A git that did not start gives no result, while one that ran and refused gives
 * a result without success; the branch search folds both into "none".
 */
#include "core/workflows/git_helpers.h"

#include "core/engine/git_args.h"
#include "core/engine/git_exec.h"
#include "core/paths/fs.h"

namespace workflows {
namespace {

namespace fs = std::filesystem;
namespace gx = engine::git_exec;

// Started as it is, but in the C locale: the texts we look for in git's output are English.
gx::RunOptions options(std::string spawn_context) {
  gx::RunOptions o = gx::direct(std::move(spawn_context));
  o.c_locale = true;
  return o;
}

// Empty also when nothing follows the head, so a caller that must tell the two apart tests the
// head first.
std::string_view rest_after(std::string_view line, std::string_view head) {
  return line.starts_with(head) ? line.substr(head.size()) : std::string_view();
}

}  // namespace

errors::Result<WorktreeRootCheck> verify_worktree_root(const fs::path& folder, std::string_view expected_branch) {
  using Kind = WorktreeRootCheck::Kind;
  auto top = gx::run_git(folder, {"rev-parse", "--show-toplevel"}, options("no se pudo ejecutar git"));
  if (!top) return std::unexpected(std::move(top.error()));
  if (!top->success()) return WorktreeRootCheck{Kind::Failed, gx::decoded_trimmed(top->err)};
  const std::string toplevel = gx::decoded_trimmed(top->out);
  // git answers the top of whatever repository encloses the folder, so for /r/sub it succeeds with
  // /r and only this comparison refuses it.
  if (toplevel.empty() || !paths::same_path_resolving_both(fs::path(toplevel), folder))
    return WorktreeRootCheck{Kind::Failed, "el path no es la raiz de un worktree (toplevel: '" + toplevel + "')"};
  auto head = gx::run_git(folder, {"symbolic-ref", "-q", "--short", "HEAD"}, options("no se pudo ejecutar git"));
  // A detached HEAD is not a symbolic ref, so git fails and "HEAD" stands in for the branch name.
  const std::string branch = head && head->success() ? gx::decoded_trimmed(head->out) : std::string("HEAD");
  if (branch == expected_branch) return WorktreeRootCheck{Kind::Matches, {}};
  return WorktreeRootCheck{Kind::OtherBranch, branch};
}

errors::Result<void> git_worktree_prune(const fs::path& repo) {
  auto r = gx::run_git(repo, {"worktree", "prune"}, options("spawn git worktree prune"));
  if (!r) return std::unexpected(std::move(r.error()));
  if (!r->success()) return errors::fail(gx::git_failed(std::string("worktree prune"), r->err));
  return {};
}

std::optional<fs::path> git_worktree_list(const fs::path& repo, std::string_view branch) {
  auto r = gx::run_git(repo, {"worktree", "list", "--porcelain"}, options("spawn git worktree list"));
  if (!r || !r->success()) return std::nullopt;
  // Compared with the whole line, so that "mai" does not find "main".
  const std::string wanted = "branch refs/heads/" + std::string(branch);
  std::optional<fs::path> current;
  std::string_view out = r->out;
  // Each record opens with its "worktree" line and ends with an empty one; `current` keeps the
  // path until the branch line arrives. For "worktree /w/a" followed by "branch refs/heads/feat",
  // a search for feat returns /w/a, unless /w/a is the repository itself.
  while (!out.empty()) {
    const std::size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("worktree ")) current = fs::path(std::string(rest_after(line, "worktree ")));
    else if (line.empty()) current.reset();
    else if (line == wanted && current && !paths::same_path_resolving_both(*current, repo)) return current;
  }
  return std::nullopt;
}

namespace remove {

std::optional<std::string> delete_branch(const fs::path& repo, std::string_view branch) {
  auto args = engine::git_args::Builder{"branch", "-D"}.branch(branch).build();
  // A name the builder refuses becomes the warning text, and git is not started.
  if (!args) return errors::fmt_core_error(args.error());
  auto r = gx::run_git(repo, *args, options("spawn git branch"));
  if (!r) {
    if (const auto* io = r.error().get<errors::Io>()) return io->cause;
    return errors::fmt_core_error(r.error());
  }
  if (r->success()) return std::nullopt;
  std::string err = gx::decoded_trimmed(r->err);
  // The branch is already gone, which is what was wanted. The match needs git's English text.
  if (err.find("not found") != std::string::npos) return std::nullopt;
  return err;
}

}  // namespace remove
}  // namespace workflows
