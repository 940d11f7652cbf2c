/*
 * Adds one repository to an existing workflow or takes one out, keeping the worktree on disk, the
 * Tralvex targets and workflow.json in step. Both operations change a copy of the caller's
 * manifest and return it once it is written. An addition writes the manifest last and calls
 * undo_addition if that write fails. A removal erases the entry after Removal has dealt with the
 * worktree, so a failed removal leaves the entry in place for a retry. An `unresponsive` flag,
 * local to each call, passes from one Tralvex step to the next, so that a silence met early
 * affects the later ones.
 */
#include "core/workflows/repo_change.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/engine/git_args.h"
#include "core/engine/git_ops.h"
#include "core/logging.h"
#include "core/paths/fs.h"
#include "core/platform/links.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/tralvex/pending_journal.h"
#include "core/tralvex/targets.h"
#include "core/workflows/folders.h"
#include "core/workflows/git_helpers.h"
#include "core/workflows/names.h"
#include "core/workflows/placement.h"
#include "core/workflows/registration.h"
#include "core/worktrees/base_branch.h"

namespace workflows::remove {

namespace fs = std::filesystem;
using K = WorkflowStepKind;
using RK = WorkflowRemoveStepKind;
using tralvex_release::TralvexConfig;

namespace {

constexpr std::string_view kTarget = "korvane_core::workflows::remove";

// The conversion is lossy, since a path may hold bytes that are not valid UTF-8. Use the result in
// messages, not to reach the file again.
std::string shown(const fs::path& p) { return text::utf8_lossy(p.native()); }

// Uses lstat, so a link counts as present even when its target is gone. An lstat that fails for
// another reason, such as a denied parent folder, reads as absent.
bool present(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}
// A real folder: a link in its place does not count.
bool is_real_folder(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// Unlike is_real_folder, this accepts a link that leads to a folder. It checks the source of a
// move, which the plan may name through a link.
bool is_folder_following(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

errors::CoreError io(std::string context, std::string cause) {
  return errors::Io{.context = std::move(context), .cause = std::move(cause)};
}

// The folders in manifest order, as declared in the boundary. An addition appends its new folder
// to this list by hand, because the entry joins `repos` just before the final write.
std::vector<std::string> dirs_of(const WorkflowManifest& m) {
  std::vector<std::string> out;
  for (const WorkflowRepoEntry& e : m.repos) out.push_back(e.dir);
  return out;
}

// Step 0 of an addition, in order; nothing changes on disk or in Tralvex.
errors::Result<void> validate_addition(const WorkflowManifest& m, const WorkflowRepoPlan& plan, const std::string& dir,
                                       const fs::path& folder) {
  // Runs before `dir` is joined to the workflow folder below, so a name with a separator or a
  // reserved one such as "docs" is refused before it is used as a path.
  if (auto ok = validate_repo_dir(dir); !ok) return ok;
  // Compared without ASCII case: "API" clashes with an existing "api", as the two would be one
  // folder on a case-insensitive file system. Letters outside ASCII are compared as they are.
  const std::string dir_key = text::ascii_lowered(dir), name_key = text::ascii_lowered(plan.repo_name);
  if (std::ranges::any_of(m.repos, [&](const WorkflowRepoEntry& e) { return text::ascii_lowered(e.dir) == dir_key; }))
    return errors::fail(io("validando la carpeta '" + dir + "'", "el workflow ya tiene un repo en esa carpeta"));
  if (std::ranges::any_of(m.repos, [&](const WorkflowRepoEntry& e) { return text::ascii_lowered(e.name) == name_key; }))
    return errors::fail(io("validando el repo '" + plan.repo_name + "'", "el workflow ya incluye un repo con ese nombre"));
  // Catches what the manifest does not list: a stray file, folder or link already sitting at the
  // place where the worktree would go.
  if (present(folder / dir))
    return errors::fail(io("validando la carpeta '" + dir + "'", "la carpeta ya existe dentro del workflow"));
  if (!has_dot_git(plan.main_repo_path))
    return errors::fail(errors::WorkflowRepoMissing{.repo = plan.repo_name, .path = plan.main_repo_path});
  // A move ends inside this block, because the branch check further down concerns new branches and
  // a moved worktree brings its own.
  if (const auto* move = std::get_if<RepoModeMoveExisting>(&plan.mode)) {
    if (!is_folder_following(move->current_path))
      return errors::fail(errors::WorkflowRepoMissing{.repo = plan.repo_name, .path = move->current_path});
    // The folder that holds the workflows: for /data/workflows/wf it is /data/workflows. A source
    // inside it, or that folder itself, is refused, so a worktree cannot be taken from another
    // workflow.
    const fs::path root = folder.has_parent_path() ? folder.parent_path() : folder;
    if (path_within_canonical(move->current_path, root))
      return errors::fail(io("validando el worktree " + shown(move->current_path),
                             "el worktree ya pertenece a un workflow (esta dentro de la carpeta de workflows)"));
    return {};
  }
  const auto& made = std::get<RepoModeCreate>(plan.mode);
  // A plan that uses an existing branch has nothing more to check here; the test below would
  // refuse it precisely because its branch exists.
  if (!made.branch_action.creates()) return {};
  // Two different refusals follow: git could not answer, which passes its error on, or it answered
  // that the name is taken.
  auto exists = engine::git_ops::branch_exists(plan.main_repo_path, made.branch_action.branch);
  if (!exists) return errors::fail(std::move(exists.error()));
  if (*exists) return errors::fail(errors::BranchAlreadyExists{.branch = made.branch_action.branch});
  return {};
}

// After a failed final write: the new worktree's target is dropped and the worktree undone, all as
// lines of the final step; a worktree that stays is named in a warning.
void undo_addition(const WorkflowRepoPlan& plan, const WorkflowRepoEntry& entry, const fs::path& folder,
                   const std::optional<TralvexConfig>& config, bool registered, bool& unresponsive,
                   const std::string& slug, std::uint32_t idx, const ProgressSink& sink) {
  const fs::path dest = folder / entry.dir;
  if (config) {
    // add_repo_to_workflow takes no journal argument, so the place for noting an unconfirmed drop
    // is looked up here.
    const fs::path journal = tralvex_targets::pending_unregisters_path().value_or(fs::path());
    // `registered` speaks for this new worktree alone, not for the manifest's flag, which may be
    // false because of an older worktree. When it is false there is no target to drop.
    unregister_workflow_target(*config, "auto", dest, worktree_target_label(slug, entry.dir), registered, unresponsive,
                               journal, idx, entry.dir, sink);
  }
  const PlacementRun run{folder, work_root_of(folder), config, unresponsive, idx, sink};
  if (undo_repo_worktree(plan, entry, run, [&](const std::string& line) { emit_step_log(sink, idx, line); })) return;
  // Since workflow.json does not list this worktree, a later removal through the manifest cannot
  // find it. Its full path therefore goes both to the log and to the user.
  const std::string orphan = shown(dest);
  logging::warn(kTarget, "add_repo_to_workflow: worktree left outside workflow.json: " + orphan);
  emit_step_warning(sink, idx, "el worktree " + orphan + " queda huerfano (no figura en workflow.json); revisarlo a mano");
}

// Sends the line as it stands, without the entry's folder in front; Removal::log goes through
// emit_remove_step_log, which is given that folder.
void remove_step_log(const ProgressSink& sink, std::uint32_t idx, std::string line) {
  remove_event_to_value(sink, event::StepLog{idx, std::move(line)});
}
void remove_step_warning(const ProgressSink& sink, std::uint32_t idx, std::string line) {
  remove_event_to_value(sink, event::StepWarning{idx, std::move(line)});
}

// What a removal does depends on what is on disk; nothing is judged through a link at the worktree
// path, and git runs only in a main folder that holds ".git".
struct Removal {
  // Held by reference, like `sink`, so a Removal must not outlive the call that builds it.
  // remove_entry_worktree builds one, runs it and lets it go.
  const WorkflowRepoEntry& entry;
  fs::path worktree;
  bool drop_branch;  // asked, and the workflow created the branch
  bool force;
  std::optional<TralvexConfig> tralvex;
  fs::path work_root;
  std::uint32_t idx;
  const ProgressSink& sink;

  void log(std::string_view line) const { emit_remove_step_log(sink, idx, entry.dir, line); }
  void warn(const std::string& line) const { remove_step_warning(sink, idx, entry.dir + ": " + line); }
  // A branch that stays is a warning and the removal still succeeds. `why` is appended as is, so
  // callers bring their own separator: " (el clon principal no existe)" or ": " and a reason.
  void branch_kept(const std::string& why) const {
    warn("no se pudo borrar la rama " + entry.branch + why);
  }

  // Two facts choose the path. A real folder with its main clone goes to with_git, a real folder
  // without it to without_main, and with no real folder at the path gone() cleans up what is left.
  errors::Result<void> run() const {
    const bool main_present = has_dot_git(entry.main_repo_path);
    if (is_real_folder(worktree)) return main_present ? with_git() : without_main();
    return gone(main_present);
  }

  // The result has three forms: an error ends the removal, a value holding text means the worktree
  // went but the branch stayed, and a value holding nothing means there is nothing to report.
  errors::Result<void> with_git() const {
    const worktrees::RemoveRequest request{.repo = entry.main_repo_path,
                                           .dest = worktree,
                                           .force = force,
                                           .branch = drop_branch ? std::optional(entry.branch) : std::nullopt,
                                           .tralvex = tralvex,
                                           .work_root = work_root};
    auto removed = worktrees::remove_worktree(request, [this](const worktrees::StepEvent& item) {
      if (auto line = worktrees::progress_line(item)) log(*line);
    });
    if (!removed) return errors::fail(std::move(removed.error()));
    if (*removed) branch_kept(": " + **removed);
    return {};
  }

  errors::Result<void> without_main() const {
    const std::string context = "removiendo el worktree " + entry.dir;
    // A worktree's git data lives in the main clone, so without it git cannot tell whether the
    // folder holds unsaved work. Deleting it therefore needs the caller's explicit `force`.
    if (!force)
      return errors::fail(io(context, "el clon principal " + shown(entry.main_repo_path) +
                                          " ya no existe; usar la opcion de forzar para borrar la carpeta de todos modos"));
    warn("el clon principal ya no existe; se borra la carpeta directamente");
    if (auto ok = remove_worktree_folder(worktree, [this](const std::string& line) { log(line); }); !ok) return ok;
    // A folder that is still there must count as a failure, because on success the caller erases
    // the entry and nothing would then point at the leftover.
    if (!remove_dir_with_retries(worktree))
      return errors::fail(io(context, "la carpeta no se pudo borrar tras los reintentos (algun archivo o consola "
                                      "abierta adentro)"));
    if (drop_branch) branch_kept(" (el clon principal no existe)");
    return {};
  }

  errors::Result<void> gone(bool main_present) const {
    if (platform::links::is_link(worktree)) {
      // The link goes, never what it points at.
      log("la ruta del worktree es un enlace; se quita el enlace sin tocar su destino");
      std::error_code ec;
      // fs::remove deletes a link itself and not its target. If that fails, the removal stops
      // before git's records are pruned; otherwise it goes on below as for a missing worktree.
      fs::remove(worktree, ec);
      if (ec) return errors::fail(errors::io_error_owned("quitando el enlace " + worktree.string(), ec));
    }
    log("el worktree no existe; se sanea el registro (git worktree prune)");
    // Not an error: with both the worktree and the main clone gone there is nothing left to prune,
    // and failing here would keep the entry in the manifest for good. The error value is built
    // just to word the warning.
    if (!main_present) {
      const errors::CoreError missing = errors::WorkflowRepoMissing{.repo = entry.name, .path = entry.main_repo_path};
      warn("git worktree prune fallo: " + worktrees::error_text(missing));
      if (drop_branch) branch_kept(" (el clon principal no existe)");
      return {};
    }
    // The prune comes before the branch deletion because git refuses to delete a branch that a
    // recorded worktree still has checked out, even when that worktree's folder has vanished.
    if (auto pruned = git_worktree_prune(entry.main_repo_path); !pruned)
      warn("git worktree prune fallo: " + worktrees::error_text(pruned.error()));
    if (drop_branch)
      if (auto warning = remove::delete_branch(entry.main_repo_path, entry.branch)) branch_kept(": " + *warning);
    return {};
  }
};

}  // namespace

// `drop_branch` is taken as given, without looking at entry.created. The caller must combine the
// two first, as remove_repo_from_workflow does, or a branch the workflow did not create could be
// deleted.
errors::Result<void> remove_entry_worktree(const WorkflowRepoEntry& entry, const fs::path& workflow_folder,
                                           bool drop_branch, bool force,
                                           const std::optional<TralvexConfig>& tralvex, std::uint32_t idx,
                                           const ProgressSink& sink) {
  const Removal removal{entry, workflow_folder / entry.dir, drop_branch, force, tralvex,
                        work_root_of(workflow_folder), idx, sink};
  return removal.run();
}

namespace {

// The shrunk boundary, always awaited and never recorded for a retry; its lines go to the log only.
void redeclare_boundary(const TralvexConfig& config, const WorkflowManifest& m, const fs::path& folder,
                        std::uint32_t idx, const ProgressSink& sink) {
  const std::string& slug = m.slug;
  // `m` must already lack the removed entry, since the declared folders are read from it: after
  // "api" is erased from "api" and "web", just "web" is sent.
  const auto outcome =
      tralvex_targets::request_target_change(config, root_request(m.context, folder, slug, dirs_of(m)),
                                             [&slug](const std::string& line) {
                                               logging::debug(kTarget, "re-declarar frontera " + slug + ": " + line);
                                             });
  // A timeout is the one outcome shown to the user. None of them stops the removal, which is
  // already written to workflow.json by now.
  if (std::holds_alternative<tralvex_targets::outcome::TimedOut>(outcome))
    remove_step_log(sink, idx, "Tralvex no respondio al achicar la frontera; queda pendiente (benigno)");
}

}  // namespace

errors::Result<WorkflowManifest> add_repo_to_workflow(const fs::path& workflow_folder, const WorkflowManifest& manifest,
                                                      const WorkflowRepoPlan& plan,
                                                      const std::optional<TralvexConfig>& config, ProgressSink sink) {
  logging::Span span("add_repo_to_workflow", {{"slug", manifest.slug}, {"repo", plan.repo_name}});
  WorkflowManifest m = manifest;
  const WorkflowRepoEntry entry = create::repo_entry_from_plan(plan);
  const std::string& dir = entry.dir;
  const fs::path dest = workflow_folder / dir;
  const auto* move = std::get_if<RepoModeMoveExisting>(&plan.mode);
  const K place_kind = move ? K::MoveWorktree : K::CreateWorktree;
  // Index of the final step. With Tralvex the steps are 0 validate, 1 place, 2 register, 3
  // finalize; without it step 2 finalizes. Started announces last + 1, so 4 or 3 steps.
  const std::uint32_t last = config ? 3 : 2;
  const auto start = [&](std::uint32_t idx, K kind, std::optional<std::string> repo, std::string message) {
    workflow_event_to_value(sink, event::StepStarted{idx, kind, std::move(repo), std::move(message)});
  };
  const auto done = [&](std::uint32_t idx) { workflow_event_to_value(sink, event::StepCompleted{idx}); };
  workflow_event_to_value(sink, event::Started{m.slug, last + 1});

  start(0, K::Validate, plan.repo_name, "Validando el repo " + plan.repo_name);
  if (auto ok = validate_addition(m, plan, dir, workflow_folder); !ok) {
    emit_step_failure(sink, 0, K::Validate, ok.error(), std::nullopt);
    return errors::fail(std::move(ok.error()));
  }
  done(0);

  start(1, place_kind, plan.repo_name,
        move ? "Moviendo worktree " + shown(move->current_path) + " -> " + shown(dest) : "Creando worktree " + dir);
  // Shared by the boundary, the placement, the registration and the undo. Keep it one variable, or
  // each later step would have to find out for itself that Tralvex is silent.
  bool unresponsive = false;
  if (config) {
    // m.repos does not hold the new entry yet, so its folder is added to the list here; otherwise
    // the boundary would not cover the worktree placed next.
    std::vector<std::string> dirs = dirs_of(m);
    dirs.push_back(dir);
    RootRegistration root =
        register_workflow_root(*config, m.context, workflow_folder, m.slug, dirs, 1, unresponsive, sink);
    // A root that was not registered leaves the earlier flag and id alone. A registered one with a
    // missing or empty id sets the flag but keeps the id already stored.
    if (root.registered) {
      m.tralvex.root_registered = true;
      if (root.target_id && !root.target_id->empty()) m.tralvex.root_target_id = std::move(root.target_id);
    }
  }
  if (auto placed = add_repo_worktree(plan, {workflow_folder, work_root_of(workflow_folder), config, unresponsive, 1, sink});
      !placed) {
    emit_step_failure(sink, 1, place_kind, placed.error(), worktrees::explain_worktree_add_failure(placed.error()));
    return errors::fail(std::move(placed.error()));
  }
  done(1);

  bool registered = false;
  if (config) {
    start(2, K::RegisterWorktrees, plan.repo_name, "Registrando el worktree en Tralvex");
    registered = register_workflow_worktrees(*config, workflow_folder, m.slug, {dir}, 2, unresponsive, sink);
    // One flag covers the worktrees of the whole workflow, so it can go from true to false here
    // but not back: false before and true now stays false, because an older registration is still
    // owed.
    m.tralvex.worktrees_registered = m.tralvex.worktrees_registered && registered;
    done(2);
  }

  start(last, K::FinalizeManifest, std::nullopt, "Actualizando workflow.json");
  m.repos.push_back(entry);
  if (auto ok = write_workflow_manifest(workflow_folder, m); !ok) {
    // The undo runs before the failure event, so that its lines fall in the final step while that
    // step is still open.
    undo_addition(plan, entry, workflow_folder, config, registered, unresponsive, m.slug, last, sink);
    emit_step_failure(sink, last, K::FinalizeManifest, ok.error(), std::nullopt);
    return errors::fail(std::move(ok.error()));
  }
  done(last);
  workflow_event_to_value(sink, event::Completed{tralvex_pending(m.tralvex)});
  return m;
}

errors::Result<WorkflowManifest> remove_repo_from_workflow(const fs::path& workflow_folder,
                                                           const WorkflowManifest& manifest, std::string_view repo_name,
                                                           bool delete_branch, bool force,
                                                           const std::optional<TralvexConfig>& config,
                                                           const fs::path& journal, ProgressSink sink) {
  WorkflowManifest m = manifest;
  // The match is exact, unlike the case-blind comparison of an addition: "R0" does not find "r0".
  const auto found = std::ranges::find(m.repos, repo_name, &WorkflowRepoEntry::name);
  if (found == m.repos.end())
    return errors::fail(io("quitando el repo '" + std::string(repo_name) + "' del workflow " + m.slug,
                           "el repo no figura en el manifest del workflow"));
  const WorkflowRepoEntry entry = *found;
  const auto position = found - m.repos.begin();
  // A hand-edited manifest must not point the removal at the workflow's own entries or let git read
  // the branch as an option.
  if (auto ok = validate_repo_dir(entry.dir); !ok) return errors::fail(std::move(ok.error()));
  if (auto ok = engine::git_args::check_branch_name(entry.branch); !ok) return errors::fail(std::move(ok.error()));

  logging::Span span("remove_repo_from_workflow", {{"slug", m.slug}, {"repo", entry.name}});
  // Index of the removal step. With Tralvex, step 0 drops the target and step 1 removes the
  // worktree, so Started says 2; without it the removal is step 0 of 1.
  const std::uint32_t idx = config ? 1 : 0;
  const fs::path worktree = workflow_folder / entry.dir;
  remove_event_to_value(sink, event::Started{m.slug, idx + 1});

  bool pending = false, unresponsive = false;
  if (config) {
    remove_event_to_value(sink, event::RemoveStepStarted{0, RK::UnregisterWorktrees, entry.name,
                                                         "Liberando el target de " + entry.dir + " en Tralvex"});
    // A drop that is not confirmed does not stop the removal. It sets `pending`, which travels to
    // the Completed event at the end.
    pending = unregister_workflow_target(*config, "auto", worktree, worktree_target_label(m.slug, entry.dir),
                                         m.tralvex.worktrees_registered, unresponsive, journal, 0, entry.dir, sink);
    remove_event_to_value(sink, event::StepCompleted{0});
  }

  remove_event_to_value(sink,
                        event::RemoveStepStarted{idx, RK::RemoveWorktree, entry.name, "Removiendo el worktree " + entry.dir});
  // Once Tralvex has failed to answer in step 0, the removal is run as if it were not configured,
  // which spares a second wait.
  if (auto removed = remove_entry_worktree(entry, workflow_folder, delete_branch && entry.created, force,
                                           unresponsive ? std::nullopt : config, idx, sink);
      !removed) {
    // The target is dropped or owed while the worktree stays: the retry must register it again.
    if (config && m.tralvex.worktrees_registered) {
      // The entry is still in `m` at this point, so this write changes the flag alone. If it fails
      // too, that becomes a warning and the caller still gets the removal's own error.
      m.tralvex.worktrees_registered = false;
      if (auto written = write_workflow_manifest(workflow_folder, m); !written)
        remove_step_warning(sink, idx, "no se pudo marcar los worktrees como no registrados en workflow.json: " +
                                           worktrees::error_text(written.error()));
    }
    emit_remove_step_failure(sink, idx, RK::RemoveWorktree, removed.error());
    return errors::fail(std::move(removed.error()));
  }

  m.repos.erase(m.repos.begin() + position);
  // If this write fails, workflow.json still lists a worktree that is gone. A retry then takes the
  // gone() path and can finish the job.
  if (auto written = write_workflow_manifest(workflow_folder, m); !written) {
    emit_remove_step_failure(sink, idx, RK::RemoveWorktree, written.error());
    return errors::fail(std::move(written.error()));
  }
  remove_step_log(sink, idx, "workflow.json actualizado");
  // Comes after the erase and the write, and before StepCompleted so that a timeout line still
  // belongs to the open step. Its outcome does not touch `pending`.
  if (config) redeclare_boundary(*config, m, workflow_folder, idx, sink);
  remove_event_to_value(sink, event::StepCompleted{idx});
  remove_event_to_value(sink, event::Completed{pending});
  return m;
}

}  // namespace workflows::remove
