// Whole-file reads and atomic replacement of the files we own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/errors.h"

namespace files {

// Writes every byte to the open file, retrying after interruptions: 0, or the errno of the failure.
int write_all(int fd, std::string_view bytes);

// The file's bytes; a missing file answers std::errc::no_such_file_or_directory.
std::expected<std::string, std::error_code> read_whole(const std::filesystem::path& path);

enum class TempName : std::uint8_t {
  Fixed,   // path + ".tmp"; a failure leaves it behind
  Unique,  // a fresh hidden sibling ".<name>.<unique_tag>XXXXXX<unique_suffix>" no other file shares; a failure removes it
};

// The steps of write_atomic, in order.
enum class WriteStep : std::uint8_t {
  CreateDir,
  CopyBackup,
  CreateTmp,
  WriteTmp,
  FsyncTmp,
  CloseTmp,  // never reported as such: a failed close is reported as AtomicWriteOptions::close_failure says
  Rename,
  FsyncDir,
};

struct AtomicWriteOptions {
  TempName temp = TempName::Fixed;
  // Goes into a unique temporary file's name, before the random letters.
  std::string_view unique_tag;
  // Ends a unique temporary file's name, after the random letters (".tmp").
  std::string_view unique_suffix;
  // Creates the parent folder first.
  bool create_folder = true;
  // Syncs the parent folder after the rename.
  bool sync_folder = true;
  // Syncs the written temporary file before the rename. A file that can be rebuilt may skip it: the
  // rename still replaces the file whole, so a killed write leaves the old file or the new one.
  bool sync_file = true;
  // Copy the current file to path + ".bak" before writing (only when the file exists) ...
  bool backup = false;
  // ... and, when this is set, only when it accepts the current bytes.
  std::function<bool(std::string_view)> backup_if;
  // Permission bits of a file that does not exist yet; nullopt leaves them to the umask.
  std::optional<mode_t> new_file_mode;
  // False: new_file_mode is only the creation mode handed to open(2), which the umask trims (and a
  // temporary file left by an earlier failure keeps its bits).
  bool exact_mode = true;
  // An existing file keeps its own bits, and so does its backup; otherwise new_file_mode applies
  // to every write.
  bool keep_mode = true;
  // The step a failed close of the written temporary file (close(2) may report a delayed write
  // error) is reported as; nullopt goes on to the rename.
  std::optional<WriteStep> close_failure = WriteStep::FsyncTmp;
};

// A file of someone else's (a link file, a file the page edits): a unique temporary file, 0644,
// into a folder that exists already, no folder sync.
inline const AtomicWriteOptions kUniqueTempReplace{.temp = TempName::Unique,
                                                   .unique_tag = {},
                                                   .unique_suffix = {},
                                                   .create_folder = false,
                                                   .sync_folder = false,
                                                   .backup = false,
                                                   .backup_if = {},
                                                   .new_file_mode = 0644,
                                                   .exact_mode = true,
                                                   .keep_mode = false,
                                                   .close_failure = WriteStep::Rename};

struct WriteFailure {
  WriteStep step = WriteStep::CreateTmp;
  std::error_code cause;
  std::filesystem::path target;
  std::filesystem::path temp;  // empty when a unique temporary file was never created

  // The io error: "creando dir <folder>", "copiando bak <bak>", "creando tmp <tmp>",
  // "escribiendo tmp <tmp>", "fsync tmp <tmp>" or "rename <tmp> -> <path>".
  errors::CoreError to_error() const;
};

// Optionally creates the parent folder and refreshes the backup, writes the temporary file (a
// unique one gets its bits after the bytes; a refusal fails as FsyncTmp), flushes it to disk,
// closes it and renames it over the file. A failure leaves the old file in place. FsyncDir never
// fails the write: the rename already happened.
std::expected<void, WriteFailure> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                               const AtomicWriteOptions& options = {});

// Test hook: makes every later write_atomic on this thread fail at `step` as if the system had
// refused it (a refused WriteTmp leaves half the bytes in the temporary file). std::nullopt turns
// it off.
void set_write_fault_for_tests(std::optional<WriteStep> step);

}  // namespace files
