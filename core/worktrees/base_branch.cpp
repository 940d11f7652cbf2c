/*
 * Turns a plan into the arguments of one `git worktree add` by comparing the local branch with its
 * origin counterpart. Name checks and the case-twin guard are separate calls meant to come before
 * resolving. Resolving then picks one of four forms: plain checkout, -B reset, -b new branch, or
 * an orphan branch for a repository without commits. Nothing is cached: the repository is opened
 * again for each comparison, so the answer follows the refs as they are at that moment, and a
 * fetch must come first if its result should count.
 */
#include "core/worktrees/base_branch.h"

#include "core/engine/case_twins.h"
#include "core/engine/git_args.h"
#include "core/engine/git_exec.h"
#include "core/engine/git_ops.h"
#include "core/engine/repo.h"
#include "core/git/libgit2.h"
#include "core/text/unicode.h"

namespace worktrees {

namespace fs = std::filesystem;
using engine::BranchAction;
using engine::DivergenceResolution;
namespace case_twins = engine::case_twins;
namespace git_args = engine::git_args;
namespace git_exec = engine::git_exec;
namespace git_ops = engine::git_ops;
using engine::open_repo;
using engine::strip_remote_prefix;
using git_args::Builder;

namespace {

std::string dest_text(const fs::path& dest) { return text::utf8_lossy(dest.native()); }

// Gives nullopt both when the spec does not resolve and when the object does not lead to a commit.
// An annotated tag is peeled to the commit it points at.
std::optional<git_oid> commit_of(git_repository& repo, const std::string& spec) {
  auto obj = git::revparse_single(repo, spec);
  if (!obj) return std::nullopt;
  git_object* peeled = nullptr;
  if (git_object_peel(&peeled, obj->get(), GIT_OBJECT_COMMIT) < 0) return std::nullopt;
  // Takes ownership so the peeled object is released on return; the id is copied out before that
  // happens.
  git::Object owned(peeled);
  return *git_object_id(peeled);
}

// Also serves a branch that exists just on origin: git then creates the local branch itself,
// tracking the remote one.
errors::Result<std::vector<std::string>> plain_form(const fs::path& dest, const std::string& name) {
  return Builder{"worktree", "add"}.value(dest_text(dest)).branch(name).build();
}

// -B moves an existing local branch to origin's commit. With ahead at 0 that is a fast-forward;
// otherwise the local commits drop off the branch, which is why that case needs an explicit
// ResetToRemote.
errors::Result<std::vector<std::string>> reset_form(const fs::path& dest, const std::string& name) {
  return Builder{"worktree", "add"}.branch_option("-B", name).value(dest_text(dest)).ref("origin/" + name).build();
}

errors::Result<std::vector<std::string>> resolve_existing(const ApplyPlan& plan, const fs::path& dest) {
  // "origin/feature" and "feature" must lead to the same local branch, so the prefix goes before
  // the comparison.
  const std::string name = strip_remote_prefix(plan.branch_action.branch, "origin");
  auto cmp = compare_with_remote(plan.repo_path, name);
  if (!cmp) return errors::fail(std::move(cmp.error()));
  if (cmp->local_exists && cmp->remote_exists) {
    // Being ahead is enough to require a decision, even with behind at 0. Ahead 2 and behind 1
    // without a resolution gives BranchDiverged; KeepLocal checks out the local branch as it
    // stands.
    if (cmp->ahead > 0) {
      if (!plan.divergence_resolution)
        return errors::fail(errors::BranchDiverged{.branch = name, .ahead = cmp->ahead, .behind = cmp->behind});
      if (*plan.divergence_resolution == DivergenceResolution::ResetToRemote) return reset_form(dest, name);
      return plain_form(dest, name);
    }
    // Ahead is 0 here, so the reset loses no local commit: with behind 3 the branch just moves
    // forward three commits.
    if (cmp->behind > 0) return reset_form(dest, name);
  }
  return plain_form(dest, name);
}

errors::Result<std::vector<std::string>> resolve_new(const ApplyPlan& plan, const fs::path& dest) {
  const std::string& branch = plan.branch_action.branch;
  const std::string& base = plan.branch_action.base;
  if (auto ok = git_args::check_branch_name(branch); !ok) return errors::fail(std::move(ok.error()));
  auto exists = git_ops::branch_exists(plan.repo_path, branch);
  if (!exists) return errors::fail(std::move(exists.error()));
  if (*exists) return errors::fail(errors::BranchAlreadyExists{.branch = branch});

  if (!text::trim_white_space(base).empty()) {
    std::string start = base;
    // A base already written as origin/... is used as given, with no comparison and no divergence
    // question.
    if (!base.starts_with("origin/")) {
      auto cmp = compare_with_remote(plan.repo_path, base);
      if (!cmp) return errors::fail(std::move(cmp.error()));
      if (cmp->remote_exists) {
        // Starting from origin picks up commits the local base lacks. A base missing on origin, or
        // a diverged one with KeepLocal, leaves `start` at the local name. An empty resolution
        // never equals ResetToRemote.
        if (cmp->ahead == 0 || plan.divergence_resolution == DivergenceResolution::ResetToRemote) {
          start = "origin/" + base;
        } else if (!plan.divergence_resolution) {
          return errors::fail(errors::BranchDiverged{.branch = base, .ahead = cmp->ahead, .behind = cmp->behind});
        }
      }
    }
    // Without --no-track, a start point such as origin/main could become the new branch's upstream
    // under git's default settings.
    return Builder{"worktree", "add"}
        .branch_option("-b", branch)
        .word("--no-track")
        .value(dest_text(dest))
        .ref(start, "rama base")
        .build();
  }

  auto repo = open_repo(plan.repo_path);
  if (!repo) return errors::fail(std::move(repo.error()));
  git_reference* head = nullptr;
  int rc = git_repository_head(&head, repo->get());
  git::Reference owned(head);
  // HEAD names a branch that has no commit yet, so there is no base to choose and an orphan is the
  // way to start. Such a branch has no ref either, so a clash with it is looked for in the
  // worktree list.
  if (rc == GIT_EUNBORNBRANCH) {
    if (auto ok = ensure_branch_not_checked_out(plan.repo_path, branch); !ok) return errors::fail(std::move(ok.error()));
    return Builder{"worktree", "add", "--orphan"}.branch_option("-b", branch).value(dest_text(dest)).build();
  }
  return errors::fail(errors::CheckFailed{
      .label = "rama base",
      .detail = "el plan no trae rama base y el repo '" + plan.repo_name +
                "' tiene commits: elegi desde que rama crear '" + branch + "'"});
}

}  // namespace

errors::Result<void> check_plan_names(const ApplyPlan& plan) {
  const BranchAction& action = plan.branch_action;
  if (!action.creates()) return git_args::check_branch_name(origin_name(action));
  if (auto ok = git_args::check_branch_name(action.branch); !ok) return ok;
  // A blank base passes: whether it is acceptable depends on the repository having commits, which
  // resolve_new finds out.
  if (text::trim_white_space(action.base).empty()) return {};
  if (auto ok = git_args::check_ref_name(action.base, "rama base"); !ok) return ok;
  // Checks the base again by its origin name, so "origin/-q" is refused for the "-q" part.
  return git_args::check_branch_name(origin_name(action), "rama base");
}

errors::Result<void> guard_case_twins(const ApplyPlan& plan) {
  const std::string name = origin_name(plan.branch_action);
  if (text::trim_white_space(name).empty()) return {};
  if (auto ok = case_twins::pack_if_shadowed(plan.repo_path, "origin", name); !ok) return ok;
  const BranchAction& action = plan.branch_action;
  // A new branch based on origin/... starts from the remote ref, so a local twin does not matter.
  // An existing branch ends up checked out locally, so it is checked even when typed with origin/.
  if (!action.creates() || !action.base.starts_with("origin/")) {
    if (auto twin = case_twins::local_branch_twin(plan.repo_path, name))
      return errors::fail(errors::BranchCaseTwin{.branch = name, .existing = *twin});
  }
  return {};
}

errors::Result<std::vector<std::string>> resolve_base_branch(const ApplyPlan& plan, const fs::path& dest) {
  return plan.branch_action.creates() ? resolve_new(plan, dest) : resolve_existing(plan, dest);
}

// A branch absent on either side is reported through the flags, not as an error. The counts stay 0
// unless both commits are known and counting succeeds.
errors::Result<BranchComparison> compare_with_remote(const fs::path& repo_path, std::string_view name,
                                                     std::string_view remote) {
  auto repo = open_repo(repo_path);
  if (!repo) return errors::fail(std::move(repo.error()));
  BranchComparison out;
  std::optional<git_oid> local;
  if (auto branch = git::lookup_branch(**repo, std::string(name), GIT_BRANCH_LOCAL)) {
    out.local_exists = true;
    // A symbolic ref has no direct target; the branch then exists but yields no counts.
    if (const git_oid* target = git_reference_target(branch->get())) local = *target;
  }
  std::optional<git_oid> upstream = commit_of(**repo, std::string(remote) + "/" + std::string(name));
  out.remote_exists = upstream.has_value();
  if (local && upstream) {
    if (auto counts = git_ops::count_ahead_behind(**repo, *local, *upstream)) {
      out.ahead = static_cast<std::uint32_t>(counts->ahead);
      out.behind = static_cast<std::uint32_t>(counts->behind);
    }
  }
  return out;
}

errors::Result<void> ensure_branch_not_checked_out(const fs::path& repo, std::string_view branch) {
  auto lines = git_exec::run_git_lines(repo, {"worktree", "list", "--porcelain"});
  if (!lines) return errors::fail(std::move(lines.error()));
  // Porcelain output has one such line per worktree on a branch. Comparing the whole line keeps
  // "main" from matching "main-2".
  const std::string wanted = "branch refs/heads/" + std::string(branch);
  for (const auto& line : *lines)
    if (text::trim_white_space(line) == wanted) return errors::fail(errors::BranchAlreadyExists{.branch = std::string(branch)});
  return {};
}

// Resolves the plan to show the exact command. If that fails, the text falls back to the command
// as asked for, so the step can still be announced and the real error comes from the step itself.
std::string describe_worktree_add(const ApplyPlan& plan, const fs::path& dest) {
  if (auto args = resolve_base_branch(plan, dest)) return "git " + git_args::join(*args);
  const BranchAction& action = plan.branch_action;
  if (!action.creates())
    return "git worktree add " + dest_text(dest) + " " + strip_remote_prefix(action.branch, "origin");
  return "git worktree add -b " + action.branch + " --no-track " + dest_text(dest) + " " + action.base;
}

std::optional<std::string> explain_worktree_add_failure(const errors::CoreError& error) {
  if (error.is<errors::DestExists>()) return "Borra la carpeta destino o usa otro alias.";
  // The match is case-sensitive: "Filename too long" gets the hint, "Too Long" does not.
  if (auto* g = error.get<errors::GitFailed>(); g && g->stderr_.find("too long") != std::string::npos)
    return "Ruta demasiado larga para Windows (limite MAX_PATH de 260 caracteres). Habilita rutas largas con "
           "`git config --global core.longpaths true` y reintenta. Tambien ayuda usar un alias de worktree mas "
           "corto y/o una carpeta raiz mas corta.";
  if (error.is<errors::BranchAlreadyExists>())
    return "Elegi otro nombre o usa el modo \"Rama existente\" para checkoutear la rama actual.";
  return std::nullopt;
}

}  // namespace worktrees
