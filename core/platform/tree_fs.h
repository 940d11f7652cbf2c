// Folder trees reached through descriptors, as the cleaning measures and removes them: folders are
// opened with O_DIRECTORY|O_NOFOLLOW from their parent's descriptor, each entry is read once with
// fstatat(AT_SYMLINK_NOFOLLOW) and removed with unlinkat from its parent. The Windows kinds map here:
// a name-surrogate reparse point is a symbolic link or a folder on another device (never entered);
// the read-only attribute is a folder without owner write permission.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files/fd.h"

namespace platform::tree_fs {

enum class Kind : std::uint8_t { File, Folder, Link };

struct Entry {
  std::string name;
  Kind kind = Kind::File;
  std::uint64_t size = 0;  // plain files only
  bool read_only = false;  // folders without owner write permission
  dev_t dev = 0;
  ino_t ino = 0;
};

// The operations a test can make fail (the seam below).
enum class Op : std::uint8_t { Open, Unlink, RemoveFolder, MakeFolder, CreateFile, Rename, OpenForWrite };

// Answers an errno to make the operation on `name` fail, 0 to let it run. Called on the thread that
// runs the operation, between the clock reads around a removal attempt.
using FaultHook = std::function<int(Op op, std::string_view name)>;
void set_fault_hook_for_tests(FaultHook hook);
// 0 or the errno the hook answers for this operation.
int injected_fault(Op op, std::string_view name);

// A name that may be passed to the *at calls: non-empty, no "/" and no NUL, not "." or "..".
bool is_entry_name(std::string_view name);

// Opens `name` in `dir_fd` (AT_FDCWD for a path) as a folder, never through a link: ELOOP/ENOTDIR
// for a link or a file. A path with a NUL is EINVAL.
std::expected<files::Fd, int> open_folder_at(int dir_fd, std::string_view name);
// The same for a whole path (the roots the callers start from); the last component is not followed.
std::expected<files::Fd, int> open_folder(const std::string& path);
// The parent ("..") of an open folder.
std::expected<files::Fd, int> open_folder_at_parent(int fd);

// The entry `name` of `dir_fd`, not followed; `parent_dev` is the device of the folder holding it
// (a folder on another device is a Link); 0 reads it from `dir_fd`.
std::expected<Entry, int> stat_at(int dir_fd, std::string_view name, dev_t parent_dev);
// The identity and kind of an open folder.
std::expected<Entry, int> stat_fd(int fd);

// Entries of the open folder in listing order ("." and ".." left out); an entry that vanished
// between the listing and its fstatat is left out too. Reads through `fd` itself from its start,
// leaving its position moved.
std::expected<std::vector<Entry>, int> list_folder(int fd);

// 0 or the errno of unlinkat (a file or a link: flags 0; a folder: AT_REMOVEDIR).
int unlink_at(int dir_fd, std::string_view name, bool folder);
// Gives an open folder back its owner's read, write and search permission (one fchmod).
int make_writable(int fd);
// 0 or the errno of mkdirat.
int make_folder_at(int dir_fd, std::string_view name, mode_t mode);
// Creates (or truncates) `name` in `dir_fd` and writes `data`; never follows a link.
int write_file_at(int dir_fd, std::string_view name, std::string_view data, bool exclusive);
// Whether the existing entry opens for writing: 0 (the descriptor is closed again at once) or the
// errno. Never follows a link, never creates, truncates or blocks. This platform's stand-in for the
// "in use by another program" test: EACCES or EPERM here means the file cannot be changed now.
int open_for_write_at(int dir_fd, std::string_view name);
// renameat2 with RENAME_NOREPLACE: never overwrites.
int rename_noreplace(int from_dir, std::string_view from, int to_dir, std::string_view to);

}  // namespace platform::tree_fs
