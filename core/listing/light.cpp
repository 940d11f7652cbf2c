/*
 * Lists a repository's main folder and linked worktrees with light records. candidates gathers the
 * folders through one repository handle, which is closed before the parallel inspections begin.
 * Each inspection stores a record or a warning in its own slot; the slots are then gathered,
 * logged and sorted on the calling thread. A bad worktree is left out without failing the list,
 * while failing to open the repository or read the worktree names ends it. light_to_json removes
 * the counts that the light record does not fill.
 */
#include "core/listing/light.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>
#include <tbb/parallel_for.h>

#include "core/git/libgit2.h"
#include "core/listing/inspect.h"
#include "core/logging.h"
#include "core/text/utf8.h"

namespace listing {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvane_core::listing";

struct Candidate {
  fs::path folder;
  bool is_main = false;
};

// Tests only that stat succeeds, so a plain file passes too; the inspection finds out later
// whether it can be opened.
bool metadata_readable(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// The main folder comes first when it can be read, then the linked worktrees in the order libgit2
// names them.
errors::Result<std::vector<Candidate>> candidates(const fs::path& repo_path) {
  auto repo = git::open(repo_path);
  if (!repo) return errors::fail(errors::RepoNotFound{.path = repo_path, .cause = repo.error().message});

  std::vector<Candidate> out;
  const char* workdir = git_repository_workdir(repo->get());
  // As libgit2 gives it, with its trailing separator: the page shortens it for display.
  fs::path main = workdir ? git::to_path(workdir) : repo_path;
  if (metadata_readable(main)) out.push_back({std::move(main), true});

  auto names = git::worktree_names(*repo->get());
  if (!names) return errors::fail(names.error().io("listando worktrees en " + repo_path.string()));
  for (const auto& name : *names) {
    if (!text::valid_utf8(name)) {
      logging::warn(kTarget, "list_worktrees_light: skip worktree " + errors::quoted(name) + ": " +
                                 std::string(errors::kInvalidPathUtf8));
      continue;
    }
    auto wt = git::lookup_worktree(*repo->get(), name);
    // A name that no longer resolves is passed over without a warning.
    if (!wt) continue;
    fs::path folder = git::to_path(git_worktree_path(wt->get()));
    if (!metadata_readable(folder)) {
      logging::warn(kTarget, "worktree '" + name + "' apunta a " + folder.string() + " (no existe), skip");
      continue;
    }
    out.push_back({std::move(folder), false});
  }
  return out;
}

}  // namespace

errors::Result<std::vector<WorktreeInfo>> list_worktrees_light(const std::string& repo_name,
                                                               const fs::path& repo_path) {
  logging::Span span("list_worktrees_light", {{"repo", repo_name}});
  const auto start = std::chrono::steady_clock::now();
  auto found = candidates(repo_path);  // the repository handle is released here
  if (!found) return errors::fail(std::move(found.error()));

  // One result per candidate, in candidate order; each inspection opens its own handle.
  std::vector<std::optional<WorktreeInfo>> results(found->size());
  std::vector<std::string> warnings(found->size());
  tbb::parallel_for(std::size_t{0}, found->size(), [&](std::size_t i) {
    const Candidate& c = (*found)[i];
    auto info = inspect_worktree_light(repo_name, repo_path, c.folder, c.is_main);
    if (!info) {
      warnings[i] = "list_worktrees_light: skip " + c.folder.string() + ": " + errors::fmt_core_error(info.error());
    } else if (!text::valid_utf8(info->path.native()) || !text::valid_utf8(info->repo_path.native())) {
      warnings[i] = "list_worktrees_light: skip " + c.folder.string() + ": " + std::string(errors::kInvalidPathUtf8);
    } else {
      results[i] = std::move(*info);
    }
  });

  std::vector<WorktreeInfo> out;
  out.reserve(results.size());
  // An empty slot has its warning at the same index. Logging here keeps the warnings in candidate
  // order, whichever task finished first.
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i])
      out.push_back(std::move(*results[i]));
    else
      logging::warn(kTarget, warnings[i]);
  }
  // The main entry goes first and the rest follow by alias; equal aliases keep their candidate
  // order because the sort is stable.
  std::stable_sort(out.begin(), out.end(), [](const WorktreeInfo& a, const WorktreeInfo& b) {
    if (a.is_main != b.is_main) return a.is_main;
    return a.alias < b.alias;  // byte order: std::string compares as unsigned char
  });

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  logging::info(kTarget, "list_worktrees_light ok", {{"elapsed_ms", ms.count()}, {"count", out.size()}});
  return out;
}

// Without the removal, the untouched zeros would read as real counts. An error from to_json is
// passed on as it is.
std::expected<nlohmann::ordered_json, std::string> light_to_json(const WorktreeInfo& entry) {
  auto full = to_json(entry);
  if (!full) return full;
  full->erase("ahead");
  full->erase("behind");
  full->erase("dirty");
  return full;
}

}  // namespace listing
