// TortoiseGit settings profiles on disk: the JSON reader with its size limit, early version gate and
// exact messages; the writer with its byte-exact layout and atomic replacement (".bak", ".tmp",
// fsync, rename); and the names and content of apply backups.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/tortoisegit_settings/catalog.h"

namespace tortoisegit_settings {

inline constexpr std::size_t kMaxProfileBytes = 1024 * 1024;
inline constexpr std::string_view kBackupsFolder = "tortoisegit-settings-backups";

// Reads, parses and validates a profile file.
errors::Result<SettingsProfile> read_profile_file(const std::filesystem::path& path);
// Parses and validates profile text (the steps after reading).
errors::Result<SettingsProfile> parse_profile_text(std::string_view text);

// The profile in the file layout: two-space indentation, no newline at the end. False when a text
// is not valid UTF-8.
bool serialize_profile(const SettingsProfile& profile, std::string& out);

// Writes the profile atomically, keeping an existing file as "<path>.bak".
errors::Result<void> write_profile(const std::filesystem::path& path, const SettingsProfile& profile);

// The previous values of the changes, in their order.
std::vector<Preference> backup_preferences(const std::vector<SettingChange>& changes);
// "before-<pid>-<nanoseconds since 1970>.tortoisegit-settings.json".
errors::Result<std::string> backup_file_name();

}  // namespace tortoisegit_settings
