// The files the policy feature owns (its record, the recovery index, sparse-checkout files) are
// read, written and removed only through these primitives. Symbolic links stand for every kind of
// reparse point: the guard refuses a path that is one or lies below one, and no primitive follows a
// link it is given.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace policy_overrides {

// The texts that name the written data in write_owned_file's error contexts.
inline constexpr std::string_view kLabelRecoveryData = "policy recovery data";
inline constexpr std::string_view kLabelSparsePatterns = "sparse patterns";

// The first of the path itself and its ancestors (up to "/") that is a symbolic link; none when
// none is. Entries that do not exist are passed over. io {"inspect <examined path>"}.
errors::Result<std::optional<std::filesystem::path>> find_reparse_point(const std::filesystem::path& path);

// policy_override_invalid {the link found, "the path crosses a reparse point"}; find_reparse_point's
// io errors pass on.
errors::Result<void> refuse_reparse_points(const std::filesystem::path& path);

// Puts exactly `bytes` at `destination`: the folders are created, an exclusively created ".tmp"
// sibling with six random letters or digits is written, flushed and renamed over the destination
// (refused when it exists and `replace_existing` is false), the folder is flushed, and the
// destination is read back and compared. A failure before the rename removes the temporary file and
// leaves the destination as it was. After the rename the temporary files that killed writes left in
// that folder (unchanged for files::kStaleTemporaryAge, no longer held) are removed.
errors::Result<void> write_owned_file(const std::filesystem::path& destination, std::string_view bytes,
                                      bool replace_existing, std::string_view label);

// The whole content; none when nothing is there. io {"read <path>"} otherwise (a folder included).
errors::Result<std::optional<std::string>> read_optional_file(const std::filesystem::path& path);

// Whether anything, a dangling link included, is at the path itself. io {"inspect <path>"}.
errors::Result<bool> path_exists(const std::filesystem::path& path);

// Removes the regular file at the path; a missing one is fine. A folder or a link is refused with
// policy_override_invalid {path, "not a regular owned file"}; io {"inspect <path>"}, {"remove <path>"}.
errors::Result<void> remove_owned_file(const std::filesystem::path& path);

// How a read of an owned file that must be a regular file ended.
enum class RegularRead : std::uint8_t { Read, Missing, NotRegular, Failed };
struct RegularFile {
  RegularRead outcome = RegularRead::Failed;
  std::string bytes;
  int err = 0;  // the errno of Failed; EISDIR for a folder, 0 for another kind of file
  bool directory = false;
};
// Reads the regular file at the path without following a link or blocking on a FIFO or a device
// (O_NOFOLLOW | O_NONBLOCK, then the file's own type).
RegularFile read_regular_file(const std::filesystem::path& path);

// The canonical form of a path (realpath), or the errno of the failure.
std::expected<std::filesystem::path, int> canonical_path(const std::filesystem::path& path);

// Test hooks for write_owned_file on this thread.
enum class OwnedWriteStep : std::uint8_t {
  CreateFolders,
  CreateTemp,
  Write,
  Sync,
  Rename,
  SyncFolder,
  ReadBack,
  Compare,
};
// Fails `step` with `errnum` as if the system had refused it; a refused Write leaves part of the
// bytes in the temporary file; Compare reads back other bytes than the file holds. nullopt: off.
void set_owned_write_fault_for_tests(std::optional<OwnedWriteStep> step, int errnum = 5 /* EIO */);
// Draws the characters of temporary names; empty: the random source.
void set_temp_name_source_for_tests(std::function<char()> next);

}  // namespace policy_overrides
