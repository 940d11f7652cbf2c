// Whole-file reads and atomic replacement of files the user may also edit.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/errors.h"

namespace files {

// The file's bytes; a missing file answers std::errc::no_such_file_or_directory.
std::expected<std::string, std::error_code> read_whole(const std::filesystem::path& path);

struct AtomicWriteOptions {
  // Copy the current file to path + ".bak" before writing (only when the file exists).
  bool backup = false;
  // Permission bits of a file that does not exist yet; nullopt leaves them to the umask. An
  // existing file always keeps its own bits, and so does its backup.
  std::optional<mode_t> new_file_mode;
};

// Creates the parent folder, optionally refreshes the backup, writes path + ".tmp", flushes it to
// disk and renames it over the file. io contexts: "creando dir <folder>", "copiando bak <bak>",
// "creando tmp <tmp>", "escribiendo tmp <tmp>", "fsync tmp <tmp>", "rename <tmp> -> <path>". A
// failure leaves the old file in place; the temporary file may remain.
errors::Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                  const AtomicWriteOptions& options = {});

}  // namespace files
