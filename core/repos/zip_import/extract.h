// Streaming extraction of a zip archive into a folder: every entry whose name could leave the
// folder is refused, entries become plain files and folders, and the entry count, the extracted
// size (against a fixed cap, the archive's own size and the target's free space) and each entry's
// compression ratio are capped so that a crafted archive cannot fill the disk; entries whose data
// overlap are refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/errors.h"

namespace git_import::extract {

struct Limits {
  std::uint64_t max_entries = 2'000'000;
  std::uint64_t max_total_bytes = 64ull << 30;  // 64 GiB
  // Left free on the target's file system: the extracted size may not eat into it.
  std::uint64_t free_space_reserve = 256ull << 20;
  // An entry larger than ratio_floor_bytes may expand at most max_ratio times its stored size;
  // small entries may compress better (runs of blanks, generated text) without being a threat.
  // The whole extraction likewise: at most max_ratio times the archive's size, or ratio_floor_bytes.
  std::uint64_t max_ratio = 200;
  std::uint64_t ratio_floor_bytes = 4ull << 20;
};

// What an entry name is, as a path inside the target folder.
enum class NameCheck : std::uint8_t {
  Ok,
  Unsafe,   // NUL, a drive, a root, or ".." climbing above the top
  Escapes,  // a ".." anywhere, even one that comes back down
};
// '/' and '\' both separate components.
NameCheck check_entry_name(std::string_view name);

// Extracts `archive` into the folder `target`: a common archive (stored and deflated entries, ASCII
// names) over a few threads; anything else, or an archive that meets any trouble there, through
// libzip one entry at a time in the order of the archive's directory, into the emptied folder.
// The archive must be a regular file. Errors: io ("abrir zip ", "crear staging ", "espacio libre ",
// "crear dir ", "crear archivo ", "escribir ", "leer entrada del zip "), import_zip_invalid
// (unreadable archive or entry, unsafe name, a cap exceeded, an entry that expands beyond its
// declared size, overlapping entries, a directory holding other entries than its end record says).
errors::Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& target,
                                     const Limits& limits = {});

}  // namespace git_import::extract
