/*
 * Creates a workflow on disk, finishes one that was left half made, and puts back a single
 * worktree. Creation validates the plan, makes the folder, writes a draft manifest, places one
 * worktree per repository, registers them and marks the manifest ready; a worktree that fails
 * sends it through Rollback. The retry and the recreation start from the manifest on disk instead,
 * share sanitize and ensure_step, and undo nothing. In each run one `unresponsive` flag is passed
 * by reference from call to call, and the step numbers sent must fit the total announced in
 * Started.
 */
#include "core/workflows/create.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <utility>

#include "core/engine/git_ops.h"
#include "core/logging.h"
#include "core/paths/fs.h"
#include "core/repos/rename/folder_name.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"
#include "core/workflows/folders.h"
#include "core/workflows/git_helpers.h"
#include "core/workflows/names.h"
#include "core/workflows/placement.h"
#include "core/workflows/registration.h"
#include "core/worktrees/base_branch.h"
#include "core/worktrees/move.h"
#include "core/worktrees/remove.h"

namespace workflows::create {

namespace fs = std::filesystem;
using K = WorkflowStepKind;

namespace {

std::string shown(const fs::path& p) { return text::utf8_lossy(p.native()); }

// lstat does not follow links, so a dangling symlink still counts as present. Any lstat failure
// reads as absent.
bool present(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

// An absent or empty dir falls back to the repository's name.
std::string plan_dir(const WorkflowRepoPlan& r) { return r.dir && !r.dir->empty() ? *r.dir : r.repo_name; }

std::vector<std::string> dirs_of(const WorkflowManifest& m) {
  std::vector<std::string> out;
  for (const WorkflowRepoEntry& e : m.repos) out.push_back(e.dir);
  return out;
}

std::string utc_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  return tralvex_release::format_rfc3339_utc(static_cast<std::int64_t>(now));
}

// The steps of one run: each is opened, then closed or failed, with the events they need.
struct Steps {
  // Held by reference: the sink must outlive this object, as the by-value parameter of each public
  // function here does.
  const ProgressSink& sink;
  void start(std::uint32_t idx, K kind, std::optional<std::string> repo, std::string message) const {
    workflow_event_to_value(sink, event::StepStarted{idx, kind, std::move(repo), std::move(message)});
  }
  void done(std::uint32_t idx) const { workflow_event_to_value(sink, event::StepCompleted{idx}); }
  void log(std::uint32_t idx, std::string line) const { emit_step_log(sink, idx, std::move(line)); }
  void warn(std::uint32_t idx, std::string line) const { emit_step_warning(sink, idx, std::move(line)); }
};

// Read from the entry's recorded origin, so a retry, which has no plan, reports the same kind of
// step as the creation did.
K worktree_kind(const WorkflowRepoEntry& e) {
  return e.origin == WorkflowRepoOrigin::Moved ? K::MoveWorktree : K::CreateWorktree;
}

errors::CoreError io(std::string context, std::string cause) {
  return errors::Io{.context = std::move(context), .cause = std::move(cause)};
}

// Step 0's checks, in order; nothing on disk changes.
errors::Result<void> validate_plan(const WorkflowCreatePlan& plan, const fs::path& folder) {
  // Measured in code points after trimming: a name of only spaces has length 0 and is refused, and
  // fifty two-byte letters count as 50, not 100.
  const std::size_t length = text::code_point_count(text::trim_white_space(plan.name));
  if (length < 1 || length > 50) return errors::fail(io("validando el nombre del workflow", "debe tener entre 1 y 50 caracteres"));
  // The slug is checked before the folder path built from it is looked up on disk.
  if (auto ok = validate_slug(plan.slug); !ok) return ok;
  // What a killed creation left is taken over by this one (step 1 removes it).
  if (present(folder) && !is_creation_leftover(folder)) return errors::fail(errors::WorkflowExists{.slug = plan.slug});
  std::vector<std::string> dirs, names;
  for (const WorkflowRepoPlan& r : plan.repos) {
    const std::string dir = plan_dir(r);
    if (auto ok = validate_repo_dir(dir); !ok) return ok;
    // Lowercased keys make "Api" and "api" collide, because on a case-insensitive volume both
    // would be the same folder. The errors still show the spelling of the plan.
    const std::string dir_key = text::ascii_lowered(dir), name_key = text::ascii_lowered(r.repo_name);
    if (std::ranges::find(dirs, dir_key) != dirs.end())
      return errors::fail(io("validando la carpeta '" + dir + "'", "dos repos del plan comparten la misma carpeta"));
    if (std::ranges::find(names, name_key) != names.end())
      return errors::fail(io("validando el repo '" + r.repo_name + "'", "dos repos del plan comparten el mismo nombre"));
    dirs.push_back(dir_key);
    names.push_back(name_key);
    if (!has_dot_git(r.main_repo_path))
      return errors::fail(errors::WorkflowRepoMissing{.repo = r.repo_name, .path = r.main_repo_path});
    // A moved worktree must exist and lie outside the workflows root, so that it is not taken from
    // another workflow. It brings no new branch, hence the `continue` past the branch check.
    if (const auto* move = std::get_if<RepoModeMoveExisting>(&r.mode)) {
      if (!present(move->current_path))
        return errors::fail(errors::WorkflowRepoMissing{.repo = r.repo_name, .path = move->current_path});
      if (path_within_canonical(move->current_path, plan.workflows_root))
        return errors::fail(io("validando el worktree " + shown(move->current_path),
                               "el worktree ya pertenece a otro workflow (esta dentro de la carpeta de workflows)"));
      continue;
    }
    // Moves have left the iteration by now; std::get would throw on anything but the create mode.
    const auto& made = std::get<RepoModeCreate>(r.mode);
    // Only an action that makes a branch needs its name to be free. Drop_new_branch relies on this
    // check when it takes a branch found after a failure as this run's own.
    if (!made.branch_action.creates()) continue;
    auto exists = engine::git_ops::branch_exists(r.main_repo_path, made.branch_action.branch);
    if (!exists) return errors::fail(std::move(exists.error()));
    if (*exists) return errors::fail(errors::BranchAlreadyExists{.branch = made.branch_action.branch});
  }
  return {};
}

// The workflow folder itself is made here and only here, so that a failure removes only what this
// run made.
errors::Result<void> make_folders(const WorkflowCreatePlan& plan, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(plan.workflows_root, ec);
  if (ec) return errors::fail(errors::io_error_owned("creando dir " + plan.workflows_root.string(), ec));
  // Only a folder that validate_plan accepted as a leftover can normally be here. If it cannot be
  // removed, the create_directory below finds it in place and the run ends with WorkflowExists.
  if (present(folder) && remove::remove_creation_leftover(folder))
    logging::info("korvane_core::workflows", "removed what a killed creation left at " + shown(folder));
  // create_directory answers false without an error when the directory already exists. That
  // separates a real failure from a folder that appeared after validation, which is not this run's
  // to use or delete.
  if (!fs::create_directory(folder, ec)) {
    if (ec) return errors::fail(errors::io_error_owned("creando dir " + folder.string(), ec));
    return errors::fail(errors::WorkflowExists{.slug = plan.slug});
  }
  if (auto ok = ensure_docs_scaffold(folder); !ok) {
    // The folder was made a moment ago by this run and holds no worktree yet, so it can go as a
    // whole.
    remove::remove_dir_with_retries(folder);
    return ok;
  }
  return {};
}

// Entries are built in plan order, so plan.repos[i] and manifest.repos[i] describe the same
// repository. The creation loop and Rollback index both lists with one number and depend on it.
WorkflowManifest draft_of(const WorkflowCreatePlan& plan, std::string_view created_by) {
  WorkflowManifest m;
  m.schema_version = kManifestSchemaVersion;
  m.name = std::string(text::trim_white_space(plan.name));
  m.slug = plan.slug;
  m.type_id = plan.type_id;
  m.type_name = plan.type_name;
  m.context = plan.context;
  m.created_at = utc_now();
  m.created_by = std::string(created_by);
  m.status = WorkflowStatus::Creating;
  m.docs_dir = "docs";
  for (const WorkflowRepoPlan& r : plan.repos) m.repos.push_back(repo_entry_from_plan(r));
  return m;
}

// `git worktree prune` once in each distinct repository (compared as paths), in order; git runs only
// in a folder that holds ".git". Each failure goes to `failed` with the repository's name.
void prune_once_each(const std::vector<std::pair<std::string, fs::path>>& repos,
                     const std::function<void(const std::string&, const errors::CoreError&)>& failed) {
  // A repository is recorded before it is checked, so a missing one is also reported once. When
  // entries "a" and "b" share a path, it is pruned once and a failure carries the name "a".
  std::vector<fs::path> pruned;
  for (const auto& [name, repo] : repos) {
    if (std::ranges::any_of(pruned, [&](const fs::path& p) { return paths::same_path_resolving_both(p, repo); }))
      continue;
    pruned.push_back(repo);
    if (!has_dot_git(repo)) {
      failed(name, errors::WorkflowRepoMissing{.repo = name, .path = repo});
      continue;
    }
    if (auto pr = git_worktree_prune(repo); !pr) failed(name, pr.error());
  }
}

// Takes back a creation whose worktree step failed. Plan, manifest, folder and sink are
// references, so it may only be used while create_workflow's locals live, as the temporary there
// is. `unresponsive` is a copy: it starts from what the run had learned, and changes made during
// the rollback do not flow back.
struct Rollback {
  const WorkflowCreatePlan& plan;
  const WorkflowManifest& manifest;
  const fs::path& folder;
  std::optional<tralvex_release::TralvexConfig> tralvex;
  mutable bool unresponsive;  // a placement run holds it by reference
  const ProgressSink& sink;

  void log(std::string line) const { workflow_event_to_value(sink, event::RollbackLog{std::move(line)}); }

  // `i` selects the plan entry and its manifest entry together. Lines passed to the callback go
  // out as RollbackLog, not as the log of a step.
  bool undo(std::size_t i) const {
    const PlacementRun run{folder, plan.work_root, tralvex, unresponsive, 0, sink};
    return undo_repo_worktree(plan.repos[i], manifest.repos[i], run, [this](const std::string& line) { log(line); });
  }

  // The failing repository's new branch, when git made it before failing and nothing has it out.
  bool drop_new_branch(std::size_t failing) const {
    const WorkflowRepoPlan& r = plan.repos[failing];
    const auto* made = std::get_if<RepoModeCreate>(&r.mode);
    if (!made || !made->branch_action.creates()) return true;
    const std::string& branch = made->branch_action.branch;
    // True means nothing went wrong, not that a branch was deleted. A failed lookup, a branch that
    // git never made and a branch some worktree has checked out are all left alone without marking
    // the rollback incomplete.
    auto local = engine::git_ops::local_branch_exists(r.main_repo_path, branch);
    if (!local || !*local || git_worktree_list(r.main_repo_path, branch)) return true;
    log("borrando la rama " + branch + " creada por el intento fallido");
    if (auto warning = remove::delete_branch(r.main_repo_path, branch)) {
      log("no se pudo borrar la rama " + branch + ": " + *warning);
      return false;
    }
    return true;
  }

  void run(const std::vector<std::size_t>& completed, std::size_t failing) const {
    workflow_event_to_value(sink, event::RollbackStarted{});
    bool ok = true;
    // Latest first, the reverse of the order of placement. The call stands left of `&&` so that it
    // runs even after an earlier failure; written as `ok && undo(*it)`, one failed undo would skip
    // the rest.
    for (auto it = completed.rbegin(); it != completed.rend(); ++it) ok = undo(*it) && ok;
    // The folder is removed only if every undo succeeded, since otherwise a worktree may still be
    // inside it.
    if (ok) {
      // Files found under docs keep the whole folder, and the rollback then reports itself as not
      // complete.
      if (tree_has_content(folder / manifest.docs_dir)) {
        log("docs contiene archivos del usuario; se conserva la carpeta (status creating)");
        ok = false;
      } else if (remove::remove_dir_with_retries(folder)) {
        log("carpeta del workflow eliminada");
      } else {
        log("no se pudo eliminar la carpeta del workflow");
        ok = false;
      }
    }
    std::vector<std::pair<std::string, fs::path>> repos;
    for (const WorkflowRepoPlan& r : plan.repos) repos.emplace_back(r.repo_name, r.main_repo_path);
    // Pruning comes after the folder's removal, so git can drop the records of worktrees whose
    // directories are now gone. A failure here is logged but does not change `ok`.
    prune_once_each(repos, [this](const std::string& name, const errors::CoreError& error) {
      log("git worktree prune en " + name + ": " + errors::fmt_core_error(error));
    });
    // Runs after the prune because git refuses to delete a branch that a worktree record still
    // claims. As above, the call comes first so that it is made whatever `ok` holds.
    ok = drop_new_branch(failing) && ok;
    workflow_event_to_value(sink, event::RollbackCompleted{ok});
  }
};

// Step 0 of the retry and the recreation: git's records pruned, and the root declared again.
void sanitize(WorkflowManifest& m, const std::vector<const WorkflowRepoEntry*>& entries, const fs::path& folder,
              const std::optional<tralvex_release::TralvexConfig>& config, bool& unresponsive, const Steps& steps) {
  // Stale records go first: git refuses to add a worktree at a path it still has registered, even
  // when the directory is missing. A failed prune is only a warning, and the run carries on.
  steps.start(0, K::Validate, std::nullopt, "Saneando el registro de worktrees (git worktree prune)");
  std::vector<std::pair<std::string, fs::path>> repos;
  for (const WorkflowRepoEntry* e : entries) repos.emplace_back(e->name, e->main_repo_path);
  prune_once_each(repos, [&steps](const std::string& name, const errors::CoreError& error) {
    steps.warn(0, name + ": " + errors::fmt_core_error(error));
  });
  if (config) {
    RootRegistration root =
        register_workflow_root(*config, m.context, folder, m.slug, dirs_of(m), 0, unresponsive, steps.sink);
    // Only a success is copied into the manifest, so a failed attempt does not erase an earlier
    // registration, and an id is replaced only by another id.
    if (root.registered) {
      m.tralvex.root_registered = true;
      if (root.target_id) m.tralvex.root_target_id = std::move(root.target_id);
    }
  }
  steps.done(0);
}

// One entry's worktree step of the retry and the recreation.
errors::Result<void> ensure_step(const WorkflowRepoEntry& e, std::uint32_t idx, std::string message,
                                 const fs::path& folder, const std::optional<tralvex_release::TralvexConfig>& config,
                                 bool& unresponsive, const Steps& steps) {
  steps.start(idx, worktree_kind(e), e.name, std::move(message));
  // There is no plan in these runs, so the work root is derived from the workflow folder.
  const PlacementRun run{folder, work_root_of(folder), config, unresponsive, idx, steps.sink};
  if (auto ok = ensure_repo_worktree(e, run); !ok) {
    emit_step_failure(steps.sink, idx, worktree_kind(e), ok.error(), worktrees::explain_worktree_add_failure(ok.error()));
    return ok;
  }
  steps.done(idx);
  return {};
}

}  // namespace

errors::Result<WorkflowManifest> create_workflow(const WorkflowCreatePlan& plan, std::string_view created_by,
                                                 const tralvex_release::TralvexConfig& config, ProgressSink sink) {
  logging::Span span("create_workflow", {{"slug", plan.slug}});
  const Steps steps{sink};
  // The total is three steps before the worktrees and three after them. With 2 repositories that
  // is 8 steps, numbered 0 to 7, with the worktrees at 3 and 4.
  const auto n = static_cast<std::uint32_t>(plan.repos.size());
  const fs::path folder = plan.workflows_root / plan.slug;
  workflow_event_to_value(sink, event::Started{plan.slug, n + 6});
  // For failures outside the worktree loop, which need no Rollback. The event is sent before the
  // error is moved into the result.
  const auto fail_a = [&](std::uint32_t idx, K kind, errors::CoreError error) -> errors::Result<WorkflowManifest> {
    emit_step_failure(sink, idx, kind, error, std::nullopt);
    return errors::fail(std::move(error));
  };

  steps.start(0, K::Validate, std::nullopt, "Validando el plan del workflow");
  if (auto ok = validate_plan(plan, folder); !ok) return fail_a(0, K::Validate, std::move(ok.error()));
  steps.done(0);

  steps.start(1, K::CreateFolders, std::nullopt, "Creando " + shown(folder));
  if (auto ok = make_folders(plan, folder); !ok) return fail_a(1, K::CreateFolders, std::move(ok.error()));
  steps.done(1);

  steps.start(2, K::WriteManifestDraft, std::nullopt, "Escribiendo workflow.json (borrador, status creating)");
  WorkflowManifest manifest = draft_of(plan, created_by);
  // The draft is written before any worktree is placed, so a run that is interrupted leaves a
  // manifest naming its repositories with status creating. If the write fails, the folder holds no
  // worktree yet and is removed.
  if (auto ok = write_workflow_manifest(folder, manifest); !ok) {
    remove::remove_dir_with_retries(folder);
    return fail_a(2, K::WriteManifestDraft, std::move(ok.error()));
  }
  steps.done(2);

  bool unresponsive = false;
  const std::optional<tralvex_release::TralvexConfig> tralvex = config;
  std::vector<std::size_t> completed;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t idx = 3 + i;
    const WorkflowRepoPlan& r = plan.repos[i];
    const WorkflowRepoEntry& e = manifest.repos[i];
    const auto* move = std::get_if<RepoModeMoveExisting>(&r.mode);
    steps.start(idx, worktree_kind(e), r.repo_name,
                move ? "Moviendo worktree " + shown(move->current_path) + " -> " + shown(folder / e.dir)
                     : "Creando worktree " + e.dir);
    // The folder name rule is applied to created worktrees only. Breaking it takes the same path
    // as a failed placement, including the rollback of the repositories before it.
    errors::Result<void> placed = move ? errors::Result<void>() : repo_rename::validate_folder_name(e.dir);
    if (placed) placed = add_repo_worktree(r, {folder, plan.work_root, tralvex, unresponsive, idx, sink});
    if (!placed) {
      // The text is taken first because the error is moved away at the return. The events go out
      // as StepFailed, then those of the rollback, and Failed last.
      const std::string text = worktrees::error_text(placed.error());
      workflow_event_to_value(sink, event::StepFailed{idx, worktree_kind(e), text,
                                                      worktrees::explain_worktree_add_failure(placed.error())});
      // `completed` does not hold the failing index; for that repository Rollback only drops a new
      // branch.
      Rollback{plan, manifest, folder, config, unresponsive, sink}.run(completed, i);
      workflow_event_to_value(sink, event::Failed{text});
      return errors::fail(std::move(placed.error()));
    }
    steps.done(idx);
    completed.push_back(i);
  }

  const std::vector<std::string> dirs = dirs_of(manifest);
  steps.start(n + 3, K::RegisterRoot, std::nullopt, "Registrando el root en Tralvex (contexto " + plan.context + ")");
  RootRegistration root = register_workflow_root(config, plan.context, folder, plan.slug, dirs, n + 3, unresponsive, sink);
  // An unsuccessful registration does not fail the creation: the result is stored as it is, the
  // workflow still becomes ready, and Completed carries what tralvex_pending makes of it.
  manifest.tralvex.root_registered = root.registered;
  manifest.tralvex.root_target_id = std::move(root.target_id);
  steps.done(n + 3);

  steps.start(n + 4, K::RegisterWorktrees, std::nullopt, "Registrando los worktrees en Tralvex");
  manifest.tralvex.worktrees_registered =
      register_workflow_worktrees(config, folder, plan.slug, dirs, n + 4, unresponsive, sink);
  steps.done(n + 4);

  steps.start(n + 5, K::FinalizeManifest, std::nullopt, "Finalizando workflow.json (status ready)");
  manifest.status = WorkflowStatus::Ready;
  // No rollback from here on: if this last write fails, the placed worktrees and the folder stay.
  if (auto ok = write_workflow_manifest(folder, manifest); !ok)
    return fail_a(n + 5, K::FinalizeManifest, std::move(ok.error()));
  steps.done(n + 5);
  workflow_event_to_value(sink, event::Completed{tralvex_pending(manifest.tralvex)});
  return manifest;
}

errors::Result<WorkflowManifest> retry_workflow_setup(const fs::path& workflow_folder,
                                                      const std::optional<tralvex_release::TralvexConfig>& config,
                                                      ProgressSink sink) {
  // An unreadable manifest returns its error before Started, so the sink sees no event of the run.
  auto read = read_workflow_manifest(workflow_folder);
  if (!read) return errors::fail(std::move(read.error()));
  WorkflowManifest m = std::move(*read);
  logging::Span span("retry_workflow_setup", {{"slug", m.slug}});
  const Steps steps{sink};
  const auto n = static_cast<std::uint32_t>(m.repos.size());
  workflow_event_to_value(sink, event::Started{m.slug, config ? n + 5 : n + 3});
  bool unresponsive = false;

  std::vector<const WorkflowRepoEntry*> entries;
  // Pointers into m.repos: that vector must not grow or be reassigned while they are used.
  // sanitize changes only the `tralvex` part of the manifest.
  for (const WorkflowRepoEntry& e : m.repos) entries.push_back(&e);
  sanitize(m, entries, workflow_folder, config, unresponsive, steps);

  steps.start(1, K::CreateFolders, std::nullopt, "Verificando el scaffolding de docs");
  if (auto ok = ensure_docs_scaffold(workflow_folder); !ok) {
    emit_step_failure(sink, 1, K::CreateFolders, ok.error(), std::nullopt);
    return errors::fail(std::move(ok.error()));
  }
  steps.done(1);

  for (std::uint32_t i = 0; i < n; ++i) {
    const WorkflowRepoEntry& e = m.repos[i];
    // Entry i is step 2 + i. The first failure ends the retry, with the worktrees already ensured
    // left in place and the manifest not written, so a root registration noted by sanitize is lost
    // with it.
    if (auto ok = ensure_step(e, 2 + i, "Verificando worktree " + e.dir, workflow_folder, config, unresponsive, steps);
        !ok)
      return errors::fail(std::move(ok.error()));
  }

  // The final step's number depends on whether there is a config. With 2 repositories it is 4
  // without one and 6 with one, the last of the 5 or 7 steps announced.
  std::uint32_t last = n + 2;
  if (config) {
    steps.start(n + 2, K::RegisterRoot, std::nullopt, "Registrando el root en Tralvex (contexto " + m.context + ")");
    // The flag may come from the manifest or from sanitize's own registration at step 0; either
    // way the root is not registered a second time.
    if (m.tralvex.root_registered) {
      steps.log(n + 2, "el root ya estaba registrado");
    } else {
      RootRegistration root =
          register_workflow_root(*config, m.context, workflow_folder, m.slug, dirs_of(m), n + 2, unresponsive, sink);
      m.tralvex.root_registered = root.registered;
      if (root.target_id) m.tralvex.root_target_id = std::move(root.target_id);
    }
    steps.done(n + 2);
    steps.start(n + 3, K::RegisterWorktrees, std::nullopt, "Registrando los worktrees en Tralvex");
    if (m.tralvex.worktrees_registered)
      steps.log(n + 3, "los worktrees ya estaban registrados");
    else
      m.tralvex.worktrees_registered =
          register_workflow_worktrees(*config, workflow_folder, m.slug, dirs_of(m), n + 3, unresponsive, sink);
    steps.done(n + 3);
    last = n + 4;
  }

  steps.start(last, K::FinalizeManifest, std::nullopt, "Finalizando workflow.json (status ready)");
  m.status = WorkflowStatus::Ready;
  if (auto ok = write_workflow_manifest(workflow_folder, m); !ok) {
    emit_step_failure(sink, last, K::FinalizeManifest, ok.error(), std::nullopt);
    return errors::fail(std::move(ok.error()));
  }
  steps.done(last);
  workflow_event_to_value(sink, event::Completed{tralvex_pending(m.tralvex)});
  return m;
}

errors::Result<WorkflowManifest> recreate_workflow_worktree(const fs::path& workflow_folder, std::string_view repo_name,
                                                            const std::optional<tralvex_release::TralvexConfig>& config,
                                                            ProgressSink sink) {
  auto read = read_workflow_manifest(workflow_folder);
  if (!read) return errors::fail(std::move(read.error()));
  WorkflowManifest m = std::move(*read);
  // The name must match exactly, including case. An unknown one fails before Started, so no event
  // is sent.
  const auto found = std::ranges::find(m.repos, repo_name, &WorkflowRepoEntry::name);
  if (found == m.repos.end())
    return errors::fail(io("recrear worktree " + std::string(repo_name),
                           "el repo '" + std::string(repo_name) + "' no esta en el manifest del workflow"));
  // A copy, so the entry does not depend on `m`, which sanitize receives as modifiable.
  const WorkflowRepoEntry entry = *found;
  logging::Span span("recreate_workflow_worktree", {{"slug", m.slug}, {"repo", std::string(repo_name)}});
  const Steps steps{sink};
  workflow_event_to_value(sink, event::Started{m.slug, config ? 3u : 2u});
  bool unresponsive = false;

  sanitize(m, {&entry}, workflow_folder, config, unresponsive, steps);
  if (auto ok = ensure_step(entry, 1, "Recreando worktree " + entry.dir, workflow_folder, config, unresponsive, steps);
      !ok)
    return errors::fail(std::move(ok.error()));
  if (config) {
    steps.start(2, K::RegisterWorktrees, std::nullopt, "Re-registrando los worktrees en Tralvex");
    // All the workflow's folders are passed, not just the recreated one, and the answer replaces
    // the stored flag even when it is false.
    m.tralvex.worktrees_registered =
        register_workflow_worktrees(*config, workflow_folder, m.slug, dirs_of(m), 2, unresponsive, sink);
    steps.done(2);
  }
  // This write has no step of its own, so a failure goes out as Failed instead of StepFailed. The
  // status is saved as it was read: recreating one worktree does not make a workflow ready.
  if (auto ok = write_workflow_manifest(workflow_folder, m); !ok) {
    // Every started run ends with one final event.
    workflow_event_to_value(sink, event::Failed{worktrees::error_text(ok.error())});
    return errors::fail(std::move(ok.error()));
  }
  workflow_event_to_value(sink, event::Completed{tralvex_pending(m.tralvex)});
  return m;
}

}  // namespace workflows::create
