// The recycle bin on this platform: the user's freedesktop trash ($XDG_DATA_HOME/Trash, else
// ~/.local/share/Trash), reached by rename only. The item is moved from its parent's descriptor;
// its ".trashinfo" is written whole under a temporary name and renamed into place (never replacing)
// before the item's rename (a kill never leaves it empty), removed when that rename fails, and a
// name taken in the trash is never overwritten. Temporary info files that killed runs left are
// removed once per process. Nothing of the item is ever copied or unlinked here: an item on
// another file system than the trash stays where it is (EXDEV).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::trash {

// The trash folder, or none when neither XDG_DATA_HOME (absolute) nor HOME is set.
std::optional<std::filesystem::path> trash_dir();

// Moves `name` of the open folder `dir_fd` into the trash; `original` is its absolute path, as the
// trash records it. 0 or the errno (ENOENT when no trash folder can be made).
int trash_at(int dir_fd, std::string_view name, const std::filesystem::path& original);

}  // namespace platform::trash
