// The volume of a path, as the recycle-bin check asks about it: its file system type from
// /proc/self/mountinfo (the mount point that holds the path, longest match) and a braced volume id
// derived from the file system's device number, the key the registry store keeps per volume.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::volumes {

// The fstype of the mount that holds `path` (canonical), or none when mountinfo cannot be read.
std::optional<std::string> fstype_of(const std::filesystem::path& path);

// Whether the file system type is a network one (nfs, cifs, smb, sshfs...).
bool is_network_fstype(std::string_view fstype);

// "{xxxxxxxx-0000-0000-0000-xxxxxxxxxxxx}" from the major and minor device numbers of the file
// system holding `path`; none when it cannot be read.
std::optional<std::string> volume_guid(const std::filesystem::path& path);

// Reads this file in place of /proc/self/mountinfo (empty path: the real one again).
void set_mountinfo_for_tests(const std::filesystem::path& file);

}  // namespace platform::volumes
