/*
 * Puts a repository's worktree into a workflow folder, takes it out again, or repairs it from its
 * manifest entry. Adding and repairing share two endings: creating a worktree from an apply plan,
 * or releasing the old path and running a git move. Repair looks at the disk first and deletes
 * only a broken worktree that was not moved in, after the names and the repository have been
 * checked. The run object is passed as const, yet its unresponsive flag is a reference, so a
 * change made for one repository is seen by the next ones in the run.
 */
#include "core/workflows/placement.h"

#include <sys/stat.h>

#include "core/engine/case_twins.h"
#include "core/engine/git_args.h"
#include "core/engine/git_ops.h"
#include "core/text/unicode.h"
#include "core/workflows/folders.h"
#include "core/workflows/git_helpers.h"
#include "core/workflows/names.h"
#include "core/worktrees/create.h"
#include "core/worktrees/links.h"
#include "core/worktrees/move.h"
#include "core/worktrees/remove.h"

namespace workflows {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) { return text::utf8_lossy(p.native()); }

// A real folder at `p`: a link to a folder does not count.
bool is_real_folder(const fs::path& p) {
  // lstat reports on the link itself, where stat would follow it and accept a linked folder.
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The destination travels in two halves, the workflow folder as root and dir as alias, so the
// folder name can differ from the repository name.
worktrees::ApplyPlan apply_plan(const fs::path& repo, const std::string& repo_name, engine::BranchAction action,
                                bool fetch_first, std::optional<engine::DivergenceResolution> divergence,
                                const std::string& dir, const PlacementRun& run) {
  return {.repo_path = repo,
          .repo_name = repo_name,
          .branch_action = std::move(action),
          .fetch_first = fetch_first,
          .worktree_root = run.workflow_folder,
          .worktree_alias = dir,
          .work_root = run.work_root,
          .divergence_resolution = divergence};
}

errors::Result<void> make_worktree(const worktrees::ApplyPlan& plan, const PlacementRun& run) {
  const std::uint32_t idx = run.idx;
  // Binds the creation's events to the caller's step. The value returned on success is dropped,
  // since callers here need only the outcome.
  auto made = worktrees::create_worktree(plan, step_sink_at(run.sink, idx));
  if (!made) return errors::fail(std::move(made.error()));
  return {};
}

// Rebuilds from the entry alone, with no fetch and no divergence choice. An existing branch is
// checked out as it stands; only a missing one is created again from base_branch.
errors::Result<void> recreate(const WorkflowRepoEntry& entry, const PlacementRun& run) {
  engine::case_twins::pack_remote_refs(entry.main_repo_path);
  auto exists = engine::git_ops::branch_exists(entry.main_repo_path, entry.branch);
  if (!exists) return errors::fail(std::move(exists.error()));
  engine::BranchAction action = engine::BranchAction::create_new(entry.branch, entry.base_branch);
  if (*exists) {
    emit_step_log(run.sink, run.idx, "la rama " + entry.branch + " ya existe; se reusa (created se preserva)");
    // Asking git to create a branch that already exists would fail, and reusing it keeps its
    // commits.
    action = engine::BranchAction::use_existing(entry.branch);
  }
  return make_worktree(apply_plan(entry.main_repo_path, entry.name, std::move(action), false, std::nullopt, entry.dir, run),
                run);
}

// The leftover clean-up of a broken worktree folder; git's records are pruned afterwards.
errors::Result<void> remove_broken(const fs::path& repo, const fs::path& dest, const PlacementRun& run) {
  const auto log = [&run](const std::string& line) { emit_step_log(run.sink, run.idx, line); };
  if (auto removed = remove_worktree_folder(dest, log); !removed) return removed;
  // Pruning drops records whose folder is gone, so it has to follow the deletion; run earlier, the
  // record would remain and could block a new worktree at the same path.
  worktrees::prune_after_recovery(repo, log);
  return {};
}

errors::Result<void> require_repo(const WorkflowRepoEntry& entry) {
  if (has_dot_git(entry.main_repo_path)) return {};
  return errors::fail(errors::WorkflowRepoMissing{.repo = entry.name, .path = entry.main_repo_path});
}

}  // namespace

errors::Result<void> remove_worktree_folder(const fs::path& dest, const worktrees::LineSink& log) {
  // Links go first so that the recursive deletion cannot reach what they point to. If unlinking
  // fails, nothing else is deleted.
  auto unlinked = worktrees::unlink_reparse_points(dest);
  if (!unlinked) return errors::fail(std::move(unlinked.error()));
  log("cleaning up worktree leftovers");
  // A value here is the reason the folder stays; no value means it is gone. The failure is both
  // logged and returned.
  if (auto stays = worktrees::delete_leftovers(dest, log)) {
    errors::CoreError error = errors::io_error_owned("remove_dir_all " + dest.string() + " (recovery)", *stays);
    log("fallo: " + errors::fmt_core_error(error));
    return errors::fail(std::move(error));
  }
  return {};
}

bool undo_repo_worktree(const WorkflowRepoPlan& plan, const WorkflowRepoEntry& entry, const PlacementRun& run,
                        const worktrees::LineSink& log) {
  const fs::path dest = run.workflow_folder / entry.dir;
  // The plan's mode tells how the worktree arrived, and so how to undo it: a moved-in one holds
  // the user's earlier work and is sent back, not removed.
  if (const auto* move = std::get_if<RepoModeMoveExisting>(&plan.mode)) {
    log("devolviendo " + entry.dir + " a " + shown(move->current_path));
    auto back = worktrees::git_worktree_move(plan.main_repo_path, dest, move->current_path, std::nullopt);
    if (back) return true;
    log("no se pudo devolver " + entry.dir + " a " + shown(move->current_path) + ": " +
        errors::fmt_core_error(back.error()));
    return false;
  }
  log("removiendo worktree " + entry.dir);
  worktrees::RemoveRequest request{.repo = plan.main_repo_path,
                                   .dest = dest,
                                   .force = true,
                                   .branch = entry.created ? std::optional(entry.branch) : std::nullopt,
                                   .tralvex = run.unresponsive ? std::nullopt : run.tralvex,
                                   .work_root = run.work_root};
  // Events that yield no progress line are dropped.
  auto removed = worktrees::remove_worktree(request, [&log](const worktrees::StepEvent& item) {
    if (auto line = worktrees::progress_line(item)) log(*line);
  });
  if (!removed) {
    log("no se pudo remover " + entry.dir + ": " + errors::fmt_core_error(removed.error()));
    return false;
  }
  // Two layers of result: the outer one failing means the worktree stays, while an inner text is
  // only a warning about the branch. The worktree is gone in that case, so the undo still counts
  // as done.
  if (*removed) log("advertencia al borrar la rama " + entry.branch + ": " + **removed);
  return true;
}

fs::path work_root_of(const fs::path& workflow_folder) {
  const fs::path parent = workflow_folder.parent_path();
  // For "/w/flows/demo" the result is "/w". For "demo" or "flows/demo" no grandparent can be
  // named, so the folder itself is returned; the equality test covers a root, which is its own
  // parent.
  if (parent.empty() || parent == workflow_folder || parent.parent_path().empty()) return workflow_folder;
  return parent.parent_path();
}

errors::Result<void> release_and_move(const fs::path& repo, const fs::path& old_path, const fs::path& dest,
                                      const PlacementRun& run) {
  const std::uint32_t idx = run.idx;
  // The release comes before the move, while the worktree still stands at old_path. Its outcome is
  // not checked, so the move is tried either way.
  if (run.tralvex) {
    if (run.unresponsive)
      emit_step_log(run.sink, idx, "Tralvex sin responder; se omite la liberacion del path viejo");
    else
      tralvex_release::release_in_run(*run.tralvex, old_path, run.unresponsive, step_log_at(run.sink, idx));
  }
  emit_step_log(run.sink, idx, "git worktree move " + shown(old_path) + " " + shown(dest));
  return worktrees::git_worktree_move(repo, old_path, dest, std::nullopt);
}

errors::Result<void> add_repo_worktree(const WorkflowRepoPlan& plan, const PlacementRun& run) {
  // A missing or empty dir falls back to the repository name.
  const std::string dir = plan.dir && !plan.dir->empty() ? *plan.dir : plan.repo_name;
  if (const auto* move = std::get_if<RepoModeMoveExisting>(&plan.mode))
    return release_and_move(plan.main_repo_path, move->current_path, run.workflow_folder / dir, run);
  // std::get throws on another alternative; the move case has already returned above.
  const auto& made = std::get<RepoModeCreate>(plan.mode);
  return make_worktree(apply_plan(plan.main_repo_path, plan.repo_name, made.branch_action, made.fetch_first,
                           made.divergence_resolution, dir, run),
                run);
}

errors::Result<void> ensure_repo_worktree(const WorkflowRepoEntry& entry, const PlacementRun& run) {
  // A hand-edited manifest must not point the deletion at the workflow's own entries or elsewhere.
  if (auto ok = validate_repo_dir(entry.dir); !ok) return ok;
  if (auto ok = engine::git_args::check_branch_name(entry.branch); !ok) return ok;
  const fs::path dest = run.workflow_folder / entry.dir;
  const bool moved = entry.origin == WorkflowRepoOrigin::Moved;

  // A link or a plain file at dest is treated as missing, so it never reaches the deletion below.
  if (is_real_folder(dest)) {
    auto check = verify_worktree_root(dest, entry.branch);
    if (!check) return errors::fail(std::move(check.error()));
    switch (check->kind) {
      case WorktreeRootCheck::Kind::Matches:
        emit_step_log(run.sink, run.idx, entry.dir + " ya existe y esta sano; se conserva");
        return {};
      case WorktreeRootCheck::Kind::OtherBranch:
        return errors::fail(errors::Io{
            .context = "verificando el worktree " + entry.dir,
            .cause = "el worktree existe pero esta en '" + check->text + "' en vez de '" + entry.branch +
                     "'; no se recrea automaticamente para no perder trabajo (volver a la rama del workflow, o mover "
                     "la carpeta afuera, y reintentar)"});
      // Only a failed check goes on past the switch; a match or another branch has returned.
      case WorktreeRootCheck::Kind::Failed:
        break;
    }
    // A moved-in worktree is never deleted, since it may hold work that cannot be rebuilt from the
    // entry.
    if (moved)
      return errors::fail(errors::Io{.context = "verificando el worktree " + entry.dir,
                                     .cause = "el worktree movido no responde a git (" + check->text +
                                              "); revisarlo a mano (restaurar su .git o mover la carpeta afuera) y "
                                              "reintentar"});
    // Checked before the deletion: without the repository the worktree could not be made again.
    if (auto ok = require_repo(entry); !ok) return ok;
    emit_step_log(run.sink, run.idx, entry.dir + " esta roto (" + check->text + "); se elimina y recrea");
    if (auto removed = remove_broken(entry.main_repo_path, dest, run); !removed) return removed;
    return recreate(entry, run);
  }

  if (auto ok = require_repo(entry); !ok) return ok;
  if (!moved) return recreate(entry, run);
  // The entry does not supply the old path here, so the worktree is looked up in the repository by
  // its branch.
  auto found = git_worktree_list(entry.main_repo_path, entry.branch);
  if (!found)
    return errors::fail(errors::Io{.context = "re-moviendo el worktree " + entry.dir,
                                   .cause = "no se encontro un worktree del repo con la rama '" + entry.branch +
                                            "' para mover adentro"});
  return release_and_move(entry.main_repo_path, *found, dest, run);
}

}  // namespace workflows
