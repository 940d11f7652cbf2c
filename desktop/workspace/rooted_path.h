// Paths that the web interface names inside a folder it knows (root + relative text), and the files
// it may read and write directly. All are confined to the same folders and refuse anything that would
// reach outside.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace app {

// The folders the file commands (read_text_file, write_text_file, create_directory, delete_path)
// may reach: the data folder, the work root and the folders of every registered repository, those
// that exist, in canonical form.
std::vector<std::filesystem::path> file_command_roots();

// Both resolve the entry rel names inside root with paths::resolve_inside and fail with its errors;
// then the root, links followed, must lie inside one of the roots or be one, else io {<context>,
// "the path lies outside the data folder, the work root and the registered repositories"}.
// Deletes the entry: a folder with all it holds (links inside removed as links), anything else,
// links included, as one entry. io "delete folder <root/rel>" or "delete file <root/rel>" (the
// context of the refusals and of resolution failures).
errors::Result<void> delete_inside(const std::filesystem::path& root, std::string_view rel,
                                   const std::vector<std::filesystem::path>& roots);
// Creates the folder with its missing parents; io "create folder <root/rel>".
errors::Result<void> create_directory_inside(const std::filesystem::path& root, std::string_view rel,
                                             const std::vector<std::filesystem::path>& roots);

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
