/*
 * Removes a workflow in a fixed order, with each stage reported to the sink. remove_workflow runs
 * the sequence and owns what the stages share: the step index, whether a release is still owed and
 * whether Tralvex has gone silent. A failed git or disk step ends the run with an error, while an
 * unconfirmed release just sets pending and the removal goes on. The folder goes last because the
 * worktrees live inside it and are taken out one by one first.
 */
#include "core/workflows/remove_workflow.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/engine/git_args.h"
#include "core/logging.h"
#include "core/paths/lexical.h"
#include "core/platform/links.h"
#include "core/text/unicode.h"
#include "core/workflows/folders.h"
#include "core/workflows/names.h"
#include "core/workflows/registration.h"
#include "core/workflows/repo_change.h"
#include "core/worktrees/links.h"

namespace workflows::remove {

namespace fs = std::filesystem;
using RK = WorkflowRemoveStepKind;

namespace {

// Native paths are raw bytes that need not be valid UTF-8; the lossy conversion keeps messages
// valid at the cost of replaced characters.
std::string shown(const fs::path& p) { return text::utf8_lossy(p.native()); }

void step_started(const ProgressSink& sink, std::uint32_t idx, RK kind, std::optional<std::string> repo,
                  std::string message) {
  remove_event_to_value(sink, event::RemoveStepStarted{idx, kind, std::move(repo), std::move(message)});
}
void step_completed(const ProgressSink& sink, std::uint32_t idx) {
  remove_event_to_value(sink, event::StepCompleted{idx});
}

errors::Result<void> remove_repo_step(const WorkflowRemoval& r, const WorkflowRepoEntry& entry, std::uint32_t idx,
                                      const ProgressSink& sink) {
  // Comes before any deletion, so a folder that is a link or lies elsewhere is refused while still
  // untouched. Force does not skip it.
  if (auto ok = check_worktree_place(r.workflow_folder, entry.dir); !ok) return ok;
  bool drop_branch = r.delete_branches && entry.created;
  if (drop_branch) {
    // A bad name costs just the branch deletion: a value such as "--force" could be taken by git
    // for an option. The worktree is still removed.
    if (auto ok = engine::git_args::check_branch_name(entry.branch); !ok) {
      emit_step_warning(sink, idx,
                        entry.dir + ": no se pudo borrar la rama " + entry.branch + ": " +
                            errors::fmt_core_error(ok.error()));
      drop_branch = false;
    }
  }
  // The targets were dropped in step 0: git's removal sends no release of its own.
  return remove_entry_worktree(entry, r.workflow_folder, drop_branch, r.force, std::nullopt, idx, sink);
}

errors::Result<void> delete_workflow_folder(const fs::path& folder, std::uint32_t idx, const ProgressSink& sink) {
  struct stat st{};
  // lstat looks at the entry itself, so a link is seen as a link. A folder that is already gone
  // counts as done.
  if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) return {};
  if (S_ISLNK(st.st_mode)) {
    emit_step_log(sink, idx, "la carpeta del workflow es un enlace; se quita el enlace sin tocar su destino");
    if (std::error_code ec = platform::links::remove_link(folder))
      return errors::fail(errors::io_error_owned("quitando el enlace " + shown(folder), ec));
    return {};
  }
  // Links inside the tree go first, so that the recursive delete has none to follow to files
  // outside.
  auto unlinked = worktrees::unlink_reparse_points(folder);
  if (!unlinked) return errors::fail(std::move(unlinked.error()));
  if (!remove_dir_with_retries(folder))
    return errors::fail(errors::Io{.context = "removiendo la carpeta del workflow " + shown(folder),
                                   .cause = "la carpeta no se pudo borrar tras los reintentos (algun archivo o consola "
                                            "abierta adentro)"});
  return {};
}

}  // namespace

errors::Result<void> remove_workflow(const WorkflowRemoval& r, const WorkflowManifest& m, const ProgressSink& sink) {
  logging::Span span("remove_workflow", {{"slug", m.slug}});
  const fs::path& folder = r.workflow_folder;
  const bool tralvex = r.tralvex.has_value();
  // One step per repository plus the folder, and two more for the releases: three repositories
  // give 6 with Tralvex and 4 without.
  const auto steps = static_cast<std::uint32_t>(m.repos.size() + 1 + (tralvex ? 2 : 0));
  remove_event_to_value(sink, event::Started{m.slug, steps});

  // Shared by the worktree and root releases, so after one silence the later requests are sent
  // without another wait.
  bool pending = false, unresponsive = false;
  std::uint32_t idx = 0;
  // Captures idx by reference, so the failure is reported under the step running at that moment.
  const auto failed = [&](RK kind, errors::CoreError error) -> errors::Result<void> {
    emit_remove_step_failure(sink, idx, kind, error);
    return errors::fail(std::move(error));
  };

  if (tralvex) {
    step_started(sink, idx, RK::UnregisterWorktrees, std::nullopt, "Liberando los targets de los worktrees en Tralvex");
    for (const WorkflowRepoEntry& entry : m.repos) {
      if (unregister_workflow_target(*r.tralvex, "auto", folder / entry.dir, worktree_target_label(m.slug, entry.dir),
                                     m.tralvex.worktrees_registered, unresponsive, r.journal, idx, entry.dir, sink))
        pending = true;
    }
    // Reports the current index and then advances it. A failed step returns before reaching such a
    // line, so its number is not reported as completed.
    step_completed(sink, idx++);
  }

  for (const WorkflowRepoEntry& entry : m.repos) {
    step_started(sink, idx, RK::RemoveWorktree, entry.name, "Removiendo el worktree " + entry.dir);
    if (auto ok = remove_repo_step(r, entry, idx, sink); !ok) return failed(RK::RemoveWorktree, std::move(ok.error()));
    step_completed(sink, idx++);
  }

  if (tralvex) {
    step_started(sink, idx, RK::UnregisterRoot, std::nullopt, "Liberando el target del root en Tralvex");
    if (unregister_workflow_target(*r.tralvex, m.context, folder, root_target_label(m.slug), m.tralvex.root_registered,
                                   unresponsive, r.journal, idx, "root", sink))
      pending = true;
    step_completed(sink, idx++);
  }

  step_started(sink, idx, RK::RemoveRootFolder, std::nullopt, "Eliminando " + shown(folder));
  if (auto ok = delete_workflow_folder(folder, idx, sink); !ok) return failed(RK::RemoveRootFolder, std::move(ok.error()));
  step_completed(sink, idx);
  remove_event_to_value(sink, event::Completed{pending});
  return {};
}

}  // namespace workflows::remove
