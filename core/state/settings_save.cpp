/*
 * Checks an edited record and then puts it in place of the one on disk, as long as the disk still
 * has the revision the edit began from. The checks run before the file is locked or read, so a bad
 * setting costs no disk access. The compare and the replacement both happen inside the edit passed
 * to update_state_file, under its lock.
 */
#include "core/state/settings_save.h"

#include <string>

#include "core/state/storage.h"

namespace state {

errors::Result<void> check_setting_range(std::string_view name, std::uint32_t value, std::uint32_t max) {
  if (value >= 1 && value <= max) return {};
  return errors::fail(errors::InvalidCleanSetting{.field = std::string(name), .value = value, .min = 1, .max = max});
}

errors::Result<void> check_tortoise_git_path(std::string_view path) {
  // Bytes of a multi-byte UTF-8 sequence are all >= 0x80, so a byte walk sees exactly the ASCII
  // characters that matter here.
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    std::string cause;
    if (c == '"' || c == '&' || c == '<' || c == '>' || c == '^' || c == '|') {
      cause = std::string("invalid character '") + c + "'";
    } else if (u < 0x20) {
      cause = "control character";
    } else {
      continue;
    }
    return errors::fail(errors::InvalidTortoiseGitPath{.path = std::string(path), .cause = std::move(cause)});
  }
  return {};
}

errors::Result<std::uint64_t> save_if_current(const std::filesystem::path& path, AppState next) {
  if (auto ok = check_tortoise_git_path(next.tortoisegit_path); !ok) return errors::fail(std::move(ok.error()));
  if (auto ok = check_setting_range("clean_stall_timeout_min", next.clean_stall_timeout_min, 20); !ok)
    return errors::fail(std::move(ok.error()));
  if (auto ok = check_setting_range("clean_parallel_deletes", next.clean_parallel_deletes, 16); !ok)
    return errors::fail(std::move(ok.error()));
  auto written = update_state_file(path, [&](AppState& disk) -> errors::Result<bool> {
    if (disk.revision != next.revision)
      return errors::fail(errors::StateConflict{.expected = next.revision, .actual = disk.revision});
    // Both revisions are equal here, so update_state_file raises the right number: 4 on both sides
    // is saved and answered as 5.
    disk = std::move(next);
    return true;
  });
  if (!written) return errors::fail(std::move(written.error()));
  // The edit answers true or an error, so a success holds a record.
  return (*written)->revision;
}

}  // namespace state
