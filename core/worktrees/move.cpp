/*
 * Checks a requested rename of a worktree folder by comparing path components as text, and carries
 * it out with git worktree move. The two functions do not call each other, so a caller has to
 * validate before it moves. The move asks Tralvex once to release the folder, then runs git until
 * it succeeds, refuses for another reason than a folder in use, or the waits run out.
 */
#include "core/worktrees/move.h"

#include <algorithm>
#include <thread>

#include "core/engine/git_args.h"
#include "core/engine/git_exec.h"
#include "core/logging.h"
#include "core/paths/lexical.h"
#include "core/repos/rename/folder_name.h"
#include "core/text/unicode.h"
#include "core/worktrees/links.h"

namespace worktrees {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvane_core::ops";

// The components after a leading drive ("C:"), which names no folder.
std::vector<std::string_view> names_of(std::string_view path) {
  auto parts = paths::loose_components(path);
  // Exactly one ASCII letter and a colon make a drive, so "C:\" leaves no names at all.
  const bool drive = !parts.empty() && parts.front().size() == 2 && parts.front()[1] == ':' &&
                     ((parts.front()[0] >= 'A' && parts.front()[0] <= 'Z') || (parts.front()[0] >= 'a' && parts.front()[0] <= 'z'));
  if (drive) parts.erase(parts.begin());
  return parts;
}

}  // namespace

errors::Result<void> validate_worktree_move(const fs::path& old_dest, const fs::path& new_dest) {
  // The names are string views, so the text has to outlive them.
  const std::string new_text = text::utf8_lossy(new_dest.native());
  const auto new_parts = names_of(new_text);
  if (new_parts.empty() || new_parts.back() == "..")
    return errors::fail(
        errors::InvalidFolderName{.name = new_text, .cause = "the destination does not end in a folder name"});
  const std::string name(new_parts.back());
  if (auto ok = repo_rename::validate_folder_name(name); !ok) return ok;

  const std::string old_text = text::utf8_lossy(old_dest.native());
  const auto old_parts = names_of(old_text);
  const bool old_has_parent = !old_parts.empty() && old_parts.back() != "..";
  const auto old_all = paths::loose_components(old_text), new_all = paths::loose_components(new_text);
  // old_has_parent comes first because end() - 1 needs at least one component. The drive stays in
  // these lists, so C: and D: differ. The rooted test separates "/w/a" from "w/b", whose parents
  // are both {w}. Letter case counts: Work is not work.
  if (!old_has_parent || paths::loose_rooted(old_text) != paths::loose_rooted(new_text) ||
      !std::equal(old_all.begin(), old_all.end() - 1, new_all.begin(), new_all.end() - 1))
    return errors::fail(errors::InvalidFolderName{.name = name, .cause = "the rename must stay in the same folder"});
  return {};
}

errors::Result<void> git_worktree_move(const fs::path& repo, const fs::path& old_dest, const fs::path& new_dest,
                                       const std::optional<tralvex_release::TralvexConfig>& tralvex) {
  // Only picks the error once the attempts are used up; the move is tried whatever the release
  // answers.
  bool synced = false;
  if (tralvex)
    synced = tralvex_release::request_tralvex_release(*tralvex, {old_dest}, [](const std::string& line) {
      logging::info(kTarget, "tralvex release (rename): " + line);
    });

  auto args = engine::git_args::Builder{"worktree", "move"}.path(old_dest).path(new_dest).build();
  if (!args) return errors::fail(std::move(args.error()));
  const auto options = engine::git_exec::direct("spawn git worktree move");
  std::string text;
  // Failures 0 and 1 are followed by waits of 500 and 1000 ms; failure 2 finds no wait left and
  // breaks.
  for (std::size_t attempt = 0;; ++attempt) {
    auto run = engine::git_exec::run_git(repo, *args, options);
    if (!run) return errors::fail(std::move(run.error()));
    if (run->success()) return {};
    text = engine::git_exec::decoded_trimmed(run->err);
    if (!looks_like_file_in_use(text))
      return errors::fail(errors::GitFailed{.command = "worktree move", .stderr_ = text});
    if (attempt >= std::size(kMoveRetryWaits)) break;
    std::this_thread::sleep_for(kMoveRetryWaits[attempt]);
  }
  if (synced) return errors::fail(errors::WorktreeSyncedByTralvex{.path = old_dest});
  return errors::fail(errors::WorktreeBusy{.path = old_dest});
}

}  // namespace worktrees
