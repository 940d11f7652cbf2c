// Paths that the web interface names inside a folder it knows (root + relative text), and the files
// it may read and write directly. Both refuse anything that would reach outside.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace app {

// Both resolve the entry rel names inside root with paths::resolve_inside and fail with its errors.
// Deletes the entry: a folder with all it holds (links inside removed as links), anything else,
// links included, as one entry. io "delete folder <root/rel>" or "delete file <root/rel>".
errors::Result<void> delete_inside(const std::filesystem::path& root, std::string_view rel);
// Creates the folder with its missing parents; io "create folder <root/rel>".
errors::Result<void> create_directory_inside(const std::filesystem::path& root, std::string_view rel);

// The folders read_text_file and write_text_file may reach: the data folder, the work root and the
// folders of every registered repository, those that exist, in canonical form.
std::vector<std::filesystem::path> text_file_roots();
// The file's text; io "read <path>" when it lies outside the roots, cannot be read or is not UTF-8.
errors::Result<std::string> read_confined_text(const std::filesystem::path& path,
                                               const std::vector<std::filesystem::path>& roots);
// Creates the missing parent folders ("create parent <folder>"), then writes through a unique
// temporary file beside the file, synced and renamed over it ("write tmp <tmp>", "rename <tmp> ->
// <path>"); a user's own *.tmp file is never touched. io "write <path>" when it lies outside the
// roots.
errors::Result<void> write_confined_text(const std::filesystem::path& path, std::string_view content,
                                         const std::vector<std::filesystem::path>& roots);

}  // namespace app
