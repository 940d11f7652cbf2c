// The folders of a workflow: the documents scaffolding and paths inside it, the ".git" marker, the
// walks over a tree (content, file count, removal with retries) and canonical containment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <functional>

#include "core/errors.h"
#include "core/paths/fs.h"

namespace workflows {

// "docs/scripts" and "docs/diagrams" below the workflow folder; io {"creando dir <folder>", cause}.
errors::Result<void> ensure_docs_scaffold(const std::filesystem::path& workflow_folder);

// The canonical file `rel` names inside the documents folder. workflow_doc_path_invalid {rel} for a
// bad, missing or escaping path (a link leading out included); io {"canonicalize <docs>", cause} when
// the documents folder itself does not resolve.
errors::Result<std::filesystem::path> resolve_doc_path(const std::filesystem::path& docs_dir, std::string_view rel);

// Whether the folder holds a ".git" entry (file or folder, links followed).
bool has_dot_git(const std::filesystem::path& folder);

// True as soon as the tree holds a file or a link at any depth; links are never entered.
bool tree_has_content(const std::filesystem::path& folder);

// Whether path is container or lies below it, both made canonical first (each as given when that
// fails), components compared with A-Z folded.
inline bool path_within_canonical(const std::filesystem::path& path, const std::filesystem::path& container) {
  return paths::loose_is_within_resolved(path, container);
}

// The worktree place of a manifest entry, checked before anything there is touched: `dir` a single
// plain folder name, and whatever stands at it neither a link nor resolving outside the workflow
// folder's own place (the folder's parent resolved, its own name kept, so a linked workflow folder
// counts as elsewhere). A path with nothing at it passes. Refusals are workflow_manifest_invalid
// {<folder>/workflow.json, cause}.
errors::Result<void> check_worktree_place(const std::filesystem::path& folder, const std::string& dir);

// What a creation killed before its draft manifest was whole leaves: the workflow folder with no
// manifest and nothing but the empty folders the creation makes ("docs", "docs/scripts",
// "docs/diagrams") and the draft's temporary file, none of it changed for
// files::kStaleTemporaryAge (a creation under way in another process is never one). Links are
// never followed; the folder itself must not be one.
bool is_creation_leftover(const std::filesystem::path& folder);

namespace remove {

// Removes a creation's leftover (is_creation_leftover) entry by entry, each checked again as it
// goes: true when the folder is gone. Anything else found in it stops the removal there.
bool remove_creation_leftover(const std::filesystem::path& folder);

// Files and links of the tree (links counted once, never entered); 0 when it cannot be listed.
std::uint64_t count_files(const std::filesystem::path& folder);

// Up to three removals of the tree (pauses of 50 and 100 ms, read-only marks cleared between them).
// True when the folder is gone; only "not found" counts as gone. A link is removed, never followed.
bool remove_dir_with_retries(const std::filesystem::path& folder);

// Test seam: replaces the removal of the whole tree (for an undeletable folder when tests run as
// root). An empty function restores the real removal.
void set_remove_tree_for_tests(std::function<std::error_code(const std::filesystem::path&)> remove_tree);

}  // namespace remove
}  // namespace workflows
