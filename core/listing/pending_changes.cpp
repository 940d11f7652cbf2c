/*
 * Takes the libgit2 status of a worktree and reduces it to one record per changed file that is
 * still on disk. Each entry gets its status from classify and its name from new_path, then passes
 * a UTF-8 check and an lstat that gives its size; failing one of these drops the entry, not the
 * listing. Sorting comes after the cut at kMaxPendingChanges, so a cut list holds the first
 * entries libgit2 gave, in byte order.
 */
#include "core/listing/pending_changes.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "core/git/libgit2.h"
#include "core/logging.h"
#include "core/text/unicode.h"
#include "core/text/utf8.h"

namespace listing {

namespace fs = std::filesystem;

namespace {

// Several bits can be set at once and the first match wins, so the order of the tests matters. A
// file added to the index and then edited has INDEX_NEW and WT_MODIFIED and comes out as Added.
std::optional<PendingChangeStatus> classify(unsigned s) {
  if (s & GIT_STATUS_WT_NEW) return PendingChangeStatus::Untracked;
  if (s & (GIT_STATUS_INDEX_RENAMED | GIT_STATUS_WT_RENAMED)) return PendingChangeStatus::Renamed;
  if (s & GIT_STATUS_INDEX_NEW) return PendingChangeStatus::Added;
  if (s & (GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED | GIT_STATUS_INDEX_TYPECHANGE | GIT_STATUS_WT_MODIFIED |
           GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE))
    return PendingChangeStatus::Modified;
  return std::nullopt;
}

// The workdir side comes first because it holds the name now on disk; a change that is only staged
// has just the head-to-index side.
const char* new_path(const git_status_entry& e) {
  if (e.index_to_workdir) return e.index_to_workdir->new_file.path;
  if (e.head_to_index) return e.head_to_index->new_file.path;
  return nullptr;
}

}  // namespace

std::string_view status_name(PendingChangeStatus s) {
  switch (s) {
    case PendingChangeStatus::Modified: return "modified";
    case PendingChangeStatus::Added: return "added";
    case PendingChangeStatus::Renamed: return "renamed";
    case PendingChangeStatus::Untracked: return "untracked";
  }
  return "modified";
}

errors::Result<PendingChanges> list_pending_changes(const fs::path& worktree) {
  auto repo = git::open(worktree);
  if (!repo) return errors::fail(repo.error().io("abriendo worktree " + worktree.string()));
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
               GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
  auto list = git::status_list(*repo->get(), opts);
  if (!list) return errors::fail(list.error().io("status de " + worktree.string()));

  PendingChanges out;
  const std::size_t n = git_status_list_entrycount(list->get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list->get(), i);
    if (!e) continue;
    auto status = classify(e->status);
    // Points into memory owned by the status list, so it is valid only while list lives; the
    // record stores a copy.
    const char* path = new_path(*e);
    if (!status || !path) continue;
    if (!text::valid_utf8(path)) {
      logging::warn("korvane_core::listing", "list_pending_changes: path no-UTF8 en " + worktree.string() +
                                                 ", se saltea: " + text::utf8_lossy(path));
      continue;
    }
    struct stat st{};
    // lstat does not follow links, so a symlink is seen as one and left out. A deleted file fails
    // the call, which is how deletions that classify as Modified drop out of the result.
    if (::lstat((worktree / path).c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    out.entries.push_back({path, *status, static_cast<std::uint64_t>(st.st_size)});
    if (out.entries.size() >= kMaxPendingChanges) {
      out.truncated = true;
      break;
    }
  }
  std::sort(out.entries.begin(), out.entries.end(),
            [](const PendingChange& a, const PendingChange& b) { return a.rel_path < b.rel_path; });
  return out;
}

}  // namespace listing
