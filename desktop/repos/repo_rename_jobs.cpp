/*
 * Does the disk work of a repository rename and leaves the order of the big steps to the caller.
 * move_repo_folders makes the plan from the current state file and moves the folders; the plan it
 * returns is what persist_repo_rename, the manifest rewrite and rename_outcome work from. When a
 * move or the link repair fails, the folders already moved are put back before the error is
 * returned. Once the move has succeeded, undoing it is up to the caller, through
 * roll_back_repo_rename.
 */
#include "desktop/repos/repo_rename_jobs.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/json/write.h"
#include "core/paths/lexical.h"
#include "core/sessions/paths.h"
#include "core/state/storage.h"
#include "core/workflows/manifest.h"
#include "desktop/host/logging.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using repo_rename::RenamePlan;

// Pairs each worktree's old path with its present one for the link repair. Worktrees that stay in
// place are paired with themselves, because their git links still point at the clone's old folder.
std::vector<repo_rename::WorktreePair> forward_pairs(const RenamePlan& plan) {
  std::vector<repo_rename::WorktreePair> pairs;
  for (const auto& m : plan.moved) pairs.push_back({m.old_path, m.new_path});
  for (const auto& o : plan.others) pairs.push_back({o, o});
  return pairs;
}

// Keeps both causes in one error: what stopped the rename and what stopped the undo. It is for the
// case where folders may be left under a mix of old and new names.
errors::CoreError inconsistent(const RenamePlan& plan, const errors::CoreError& first, const errors::CoreError& second) {
  return errors::RepoRenameInconsistent{.old_path = plan.old_path, .new_path = plan.new_path,
                                        .cause = errors::fmt_core_error(first) +
                                                 "; y el rename-back del clon fallo: " + errors::fmt_core_error(second)};
}

// Writes to the task's output and to the log. When nothing was released the text is empty and
// neither gets a line.
void report_unregistered(const std::vector<fs::path>& released, const LineSink& line) {
  const std::string text = unregistered_targets_line(released);
  if (text.empty()) return;
  line(text);
  logging::warn(kLogTarget, text);
}

}  // namespace

bool names_repo(const std::string& entry_name, const fs::path& entry_path, const std::string& repo_name,
                const fs::path& repo_path) {
  // Both containment tests hold only for the same folder. An entry at repo/sub lies within repo,
  // but repo does not lie within repo/sub, so it does not match by path.
  return entry_name == repo_name ||
         (sessions::path_is_within(entry_path, repo_path) && sessions::path_is_within(repo_path, entry_path));
}

std::vector<AffectedWorkflow> affected_workflows(const fs::path& work_root, const std::string& repo_name,
                                                 const fs::path& repo_path) {
  std::vector<AffectedWorkflow> out;
  for (const auto& found : workflows::scan_workflows(work_root / "workflows").workflows) {
    auto manifest = workflows::read_workflow_manifest(found.path);
    // A manifest that cannot be read is passed over without an error, so its workflow does not
    // reach the later rewrite.
    if (!manifest) continue;
    if (std::any_of(manifest->repos.begin(), manifest->repos.end(), [&](const auto& e) {
          return names_repo(e.name, e.main_repo_path, repo_name, repo_path);
        }))
      out.push_back({found.slug, found.path});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.slug < b.slug; });
  // std::unique drops only equal neighbours, so the sort by slug has to come first. Of several
  // folders with one slug a single one stays.
  out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.slug == b.slug; }),
            out.end());
  return out;
}

std::string unregistered_targets_line(const std::vector<fs::path>& released) {
  if (released.empty()) return {};
  std::string text = "sync targets released for the rename and not registered again:";
  for (const fs::path& p : released) {
    text += ' ';
    text += json_write::path_lossy(p);
  }
  return text;
}

errors::Result<MovedFolders> move_repo_folders(const fs::path& state_path, const std::string& repo_name,
                                               const std::string& new_name, const ReleaseTargets& release,
                                               const LineSink& line) {
  auto state = state::read_state_file(state_path);
  if (!state) return errors::fail(std::move(state.error()));
  auto planned = repo_rename::plan_rename(*state, repo_name, new_name);
  if (!planned) return errors::fail(std::move(planned.error()));
  MovedFolders out{.plan = std::move(*planned), .released = {}};
  // Refers to the plan inside out, because planned has been moved from.
  const RenamePlan& plan = out.plan;
  const auto retry = repo_rename::default_retry();

  // With an empty callback nothing is released, the list stays empty and the failure paths report
  // no targets. Otherwise the clone and the moved worktrees are listed under their old paths;
  // worktrees that stay in place are not released.
  if (release) {
    out.released.push_back(plan.old_path);
    for (const auto& m : plan.moved) out.released.push_back(m.old_path);
    release(out.released, line);
  }

  // One deadline covers both moves, so time spent retrying the clone is lost to the worktrees
  // folder. The plain rename back further down takes a fresh deadline, since this one may have run
  // out by then.
  const auto deadline = std::chrono::steady_clock::now() + retry.timeout;
  line("moviendo " + json_write::path_lossy(plan.old_path) + " -> " + json_write::path_lossy(plan.new_path));
  if (auto r = repo_rename::rename_with_retries(plan.old_path, plan.new_path, plan.case_only, deadline, retry.backoff_ms);
      !r) {
    // A case-only move stopped half-way goes back under the old name.
    if (plan.case_only) (void)repo_rename::roll_back(plan, retry);
    // The released folders are not registered again in this function, so each failure path after
    // the release names them for the user.
    report_unregistered(out.released, line);
    return errors::fail(std::move(r.error()));
  }

  // Both names are optional; unless both are set, only the clone moves.
  if (plan.old_worktrees_dir && plan.new_worktrees_dir) {
    line("moviendo " + json_write::path_lossy(*plan.old_worktrees_dir) + " -> " +
         json_write::path_lossy(*plan.new_worktrees_dir));
    if (auto r = repo_rename::rename_with_retries(*plan.old_worktrees_dir, *plan.new_worktrees_dir, plan.case_only,
                                                  deadline, retry.backoff_ms);
        !r) {
      report_unregistered(out.released, line);
      // The clone goes back; a case-only move may also have left a folder under its temporary name.
      errors::Result<void> back;
      if (plan.case_only) {
        auto undone = repo_rename::roll_back(plan, retry);
        if (!undone) back = errors::fail(std::move(undone.error()));
      } else {
        // Only the clone has moved at this point, so a single rename in the other direction undoes
        // everything. The case-only flag is false because this branch handles just the plans
        // without it.
        back = repo_rename::rename_with_retries(plan.new_path, plan.old_path, false,
                                                std::chrono::steady_clock::now() + retry.timeout, retry.backoff_ms);
      }
      // With the clone back under its old name, the error of the worktrees move is the whole
      // story. If the undo failed as well, the caller gets the combined error instead.
      if (back) return errors::fail(std::move(r.error()));
      return errors::fail(inconsistent(plan, r.error(), back.error()));
    }
  }

  line("repairing the git links of the worktrees");
  // Has to follow both moves: it starts from the clone's new folder and is given the paths where
  // the worktrees now lie.
  auto repaired = repo_rename::repair_worktree_links(plan.new_path, forward_pairs(plan), plan.case_only);
  if (repaired) return out;

  line("repair failed (" + errors::fmt_core_error(repaired.error()) + "); undoing the rename");
  // If the undo fails, its error is returned in place of the repair error, which by now has been
  // written only to the task's output. If it succeeds, its messages are passed on and the repair
  // error is the result.
  auto undone = repo_rename::roll_back(plan, retry);
  report_unregistered(out.released, line);
  if (!undone) return errors::fail(std::move(undone.error()));
  for (const std::string& w : *undone) line(w);
  return errors::fail(std::move(repaired.error()));
}

errors::Result<void> persist_repo_rename(const fs::path& state_path, const RenamePlan& plan, bool link_sessions) {
  // Entry, modes and recent list change within one update of the state file, so the new name is
  // not recorded in one and missing from another. The entry is looked up by its old name, so a
  // second call with the same plan would normally end in RepoNotFound.
  auto written = state::update_state_file(state_path, [&](state::AppState& state) -> errors::Result<bool> {
    state::RepoEntry* entry = state::find_repo(state, plan.old_name);
    if (!entry)
      return errors::fail(errors::RepoNotFound{.path = plan.old_name, .cause = "repo no registrado en state.yaml"});
    entry->name = plan.new_name;
    entry->path = plan.new_path;
    // The old path is appended, so a repository renamed several times keeps its earlier paths too.
    if (link_sessions) entry->previous_paths.push_back(plan.old_path);
    // Modes refer to repositories by name and would otherwise lose this one. Renaming a to c turns
    // the list [a, b] into [c, b].
    for (auto& mode : state.repo_modes.modes)
      for (std::string& r : mode.repos)
        if (r == plan.old_name) r = plan.new_name;
    state.recent.rename_key(plan.old_name, plan.new_name);
    return true;
  });
  if (!written) return errors::fail(std::move(written.error()));
  return {};
}

// Undoes a finished move with the same retry settings as the undo inside move_repo_folders. The
// strings are the messages which that function passes to its line sink.
errors::Result<std::vector<std::string>> roll_back_repo_rename(const RenamePlan& plan) {
  return repo_rename::roll_back(plan, repo_rename::default_retry());
}

// One failure does not stop the others: each workflow ends up in exactly one of the two lists, by
// its slug.
ManifestsRewritten rewrite_workflow_manifests(const std::vector<AffectedWorkflow>& affected, const RenamePlan& plan) {
  ManifestsRewritten out;
  for (const AffectedWorkflow& w : affected) {
    // Read again here, so that edits made after affected_workflows looked at the manifest are
    // kept.
    auto manifest = workflows::read_workflow_manifest(w.folder);
    if (!manifest) {
      out.failed.push_back({w.slug, errors::fmt_core_error(manifest.error())});
      continue;
    }
    // The match uses the old name and path, as the manifests have not been changed yet. An entry
    // found by only one of the two still gets both new values.
    for (auto& e : manifest->repos)
      if (names_repo(e.name, e.main_repo_path, plan.old_name, plan.old_path)) {
        e.name = plan.new_name;
        e.main_repo_path = plan.new_path;
      }
    if (auto r = workflows::write_workflow_manifest(w.folder, *manifest); !r)
      out.failed.push_back({w.slug, errors::fmt_core_error(r.error())});
    else
      out.rewritten.push_back(w.slug);
  }
  return out;
}

nlohmann::json rename_outcome(const RenamePlan& plan, const ManifestsRewritten& manifests, bool sessions_linked) {
  // nlohmann::json throws when it dumps a string that is not valid UTF-8, so paths are checked
  // before they go in. One bad path gives up the whole outcome instead of reporting an altered
  // path.
  auto text = [](const fs::path& p) -> std::optional<std::string> {
    if (!json_write::is_utf8(p.native())) return std::nullopt;
    return p.native();
  };
  nlohmann::json moved = nlohmann::json::array();
  for (const auto& m : plan.moved) {
    auto o = text(m.old_path), n = text(m.new_path);
    if (!o || !n) return nullptr;
    moved.push_back({{"alias", m.alias}, {"new_path", *n}, {"old_path", *o}});
  }
  auto old_path = text(plan.old_path), new_path = text(plan.new_path);
  if (!old_path || !new_path) return nullptr;
  nlohmann::json failed = nlohmann::json::array();
  for (const auto& f : manifests.failed) failed.push_back({{"error", f.error}, {"slug", f.slug}});
  return nlohmann::json{{"manifests_failed", std::move(failed)},
                        {"manifests_rewritten", manifests.rewritten},
                        {"moved_worktrees", std::move(moved)},
                        {"new_name", plan.new_name},
                        {"new_path", *new_path},
                        {"old_name", plan.old_name},
                        {"old_path", *old_path},
                        {"sessions_linked", sessions_linked}};
}

}  // namespace app
