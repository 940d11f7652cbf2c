// Around the deletion or move of a worktree folder: the links inside it are taken out first so that
// nothing outside the folder is deleted through them, and put back when the deletion failed; the
// read-only mark is cleared between deletion attempts; error texts are classified.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace worktrees {

struct UnlinkedLink {
  std::filesystem::path link;
  std::optional<std::filesystem::path> target;  // the link's own text, when it could be read
  bool operator==(const UnlinkedLink&) const = default;
};

// Removes every link inside `dest` without following it: the top-level links (any failure there is
// an io error), then, best effort, the nested ones. ".git" folders are not entered; heavy folders
// (node_modules, bin, obj, packages, target) only two levels deep. Answers the removed links, top
// level first.
errors::Result<std::vector<UnlinkedLink>> unlink_reparse_points(const std::filesystem::path& dest);

// Makes every removed link again, with its exact text, where its place is still free (a dangling
// link there counts as taken); every failure is a warning.
void restore_links(const std::vector<UnlinkedLink>& links);

// A file held open, a permission refusal or a folder that could not be emptied.
bool looks_like_file_in_use(std::string_view text);
// git's refusal of a folder that is not (or no longer) one of its worktrees.
bool looks_like_not_a_worktree(std::string_view text);

}  // namespace worktrees
