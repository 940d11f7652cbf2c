/*
 * Reads the git status of each worktree of a workflow and turns the counts into rows, then into
 * JSON. dirty_summary handles the entries in parallel; a folder that exists goes through dirty_of,
 * which opens it, lists its status and lets the listing code count the entries. A failure along
 * that path becomes a logged warning and an empty count, so one unreadable worktree does not stop
 * the others.
 */
#include "core/workflows/dirty_summary.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <tbb/parallel_for.h>

#include "core/git/libgit2.h"
#include "core/logging.h"
#include "core/policy_overrides/inspection.h"
#include "core/text/unicode.h"

namespace workflows::remove {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvane_core::workflows::remove";

// A real folder: a link in its place is no worktree.
bool is_folder(const fs::path& p) {
  // lstat describes the entry itself, so a link to a folder fails S_ISDIR here, where stat would
  // follow it and accept it.
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void warn_unknown(const fs::path& worktree, std::string_view what, const std::string& cause) {
  logging::warn(kTarget, "dirty_summary: no se pudo " + std::string(what) + " " + text::utf8_lossy(worktree.native()) +
                             " (" + cause + "); dirty desconocido");
}

// An empty result means unknown and must not be read as clean; both failure paths log before
// returning it.
std::optional<listing::DirtyStats> dirty_of(const fs::path& worktree, const listing::HiddenFilesProbe& hidden) {
  // Opened at exactly this folder: an empty folder inside another repository is no repository.
  auto repo = git::open(worktree);
  if (!repo) {
    warn_unknown(worktree, "abrir", repo.error().message);
    return std::nullopt;
  }
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Recursing makes a new folder count by its files: x/ with three files inside gives three
  // entries instead of one. The rename flags pair a deletion with an addition, so a detected move
  // is one entry.
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
               GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
  auto list = git::status_list(*repo->get(), opts);
  if (!list) {
    warn_unknown(worktree, "leer el status de", list.error().message);
    return std::nullopt;
  }
  // Deletions are absent from this mask because they are weighed against the hidden policy files.
  // A caller without a probe gets the real one.
  return listing::count_status_entries(*list->get(), *repo->get(),
                                       GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED,
                                       hidden ? hidden : listing::HiddenFilesProbe(hidden_policy_files));
}

}  // namespace

std::set<std::string> hidden_policy_files(git_repository& repo) {
  return policy_overrides::inspect_worktree_policy(repo);
}

std::vector<RepoDirtySummary> dirty_summary(const fs::path& workflow_folder,
                                            const std::vector<WorkflowRepoEntry>& entries,
                                            const listing::HiddenFilesProbe& hidden_files) {
  // Sized before the parallel loop: each task writes just the row of its own index, so no lock is
  // needed and entry order is kept whatever task ends first.
  std::vector<RepoDirtySummary> rows(entries.size());
  tbb::parallel_for(std::size_t{0}, entries.size(), [&](std::size_t i) {
    const WorkflowRepoEntry& e = entries[i];
    RepoDirtySummary& row = rows[i];
    row.repo_name = e.name;
    row.dir = e.dir;
    row.branch = e.branch;
    row.created = e.created;
    const fs::path worktree = workflow_folder / e.dir;
    row.worktree_missing = !is_folder(worktree);
    if (!row.worktree_missing) row.dirty = dirty_of(worktree, hidden_files);
  });
  return rows;
}

nlohmann::ordered_json dirty_summary_json(const std::vector<RepoDirtySummary>& rows, std::uint64_t docs_files) {
  nlohmann::ordered_json repos = nlohmann::ordered_json::array();
  for (const RepoDirtySummary& r : rows) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["repo_name"] = text::utf8_lossy(r.repo_name);
    row["dir"] = text::utf8_lossy(r.dir);
    row["branch"] = text::utf8_lossy(r.branch);
    row["created"] = r.created;
    // null covers both a missing worktree and an unreadable one; worktree_missing tells them
    // apart.
    row["dirty"] = r.dirty ? listing::to_json(*r.dirty) : nlohmann::ordered_json(nullptr);
    row["worktree_missing"] = r.worktree_missing;
    repos.push_back(std::move(row));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["repos"] = std::move(repos);
  out["docs_files"] = docs_files;
  return out;
}

}  // namespace workflows::remove
