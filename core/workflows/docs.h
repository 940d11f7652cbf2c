// The small file browser over a workflow's documents folder: listing one level, a preview of one
// file as base64, sending one file to the trash and renaming in place. Paths from the window are
// resolved inside the documents folder first (resolve_doc_path) and only the canonical result is
// touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace workflows::docs {

struct DocEntry {
  std::string name;
  std::string rel_path;
  bool is_dir = false;
  std::string extension;
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_epoch = 0;
  std::optional<std::uint64_t> child_count;
  bool operator==(const DocEntry&) const = default;
};

// The entries of the documents folder (empty rel_dir) or of one folder directly inside it (a link
// there is listed through): folders first, then by the names' full Unicode lower case compared as
// bytes, ties in listing order. An unreadable target lists nothing; a rel_dir of another shape is
// workflow_doc_path_invalid {rel_dir}.
errors::Result<std::vector<DocEntry>> list_docs(const std::filesystem::path& docs_dir, std::string_view rel_dir);
std::string entries_json(const std::vector<DocEntry>& entries);

// The text after the last "." of a name, A-Z lowered; empty without one, for a name whose only "."
// is its first character, and for an extension that is not UTF-8.
std::string doc_extension(std::string_view name);
// The MIME type of a file by its extension (exact matches after lower-casing A-Z).
std::string_view doc_mime_type(const std::filesystem::path& file);

inline constexpr std::uint64_t kPreviewLimit = 10 * 1024 * 1024;

struct DocContent {
  std::string_view mime;
  std::string base64;
};
// The whole file (at most kPreviewLimit bytes) for a preview.
errors::Result<DocContent> read_doc(const std::filesystem::path& docs_dir, std::string_view rel_path);
std::string content_json(const DocContent& content);

// Sends one file to the trash; a path that names nothing succeeds without doing anything. Folders
// and links are refused; a file that cannot be changed now is workflow_doc_busy.
errors::Result<void> delete_doc(const std::filesystem::path& docs_dir, std::string_view rel_path);

// Renames a file or folder within its folder. A case-only change of a name is no clash when the
// target is the source itself (same device and inode).
errors::Result<void> rename_doc(const std::filesystem::path& docs_dir, std::string_view rel_path,
                                std::string_view new_name);

}  // namespace workflows::docs
