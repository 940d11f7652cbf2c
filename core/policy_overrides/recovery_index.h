// The recovery index: the clones that may hold a policy record of this program, so that every
// reconcile pass finds each clone with interrupted work, also one the settings no longer list.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/files/lock_file.h"

namespace policy_overrides {

inline constexpr std::string_view kRecoveryIndexFile = "policy-overrides-recovery.json";

enum class RecoveryStage : std::uint8_t { Preparing, Owned, Retiring };
std::string_view recovery_stage_name(RecoveryStage stage);

struct RecoveryEntry {
  std::filesystem::path path;  // the clone's main working directory
  RecoveryStage stage = RecoveryStage::Preparing;
  bool operator==(const RecoveryEntry&) const = default;
};

// Held over every load-change-write of the index, in this process.
extern std::mutex RECOVERY_INDEX_LOCK;

// RECOVERY_INDEX_LOCK, then the lock file "<index>.lock" that the other processes on the data
// folder take for their own load-change-writes; held while it lives.
struct RecoveryIndexGuard {
  std::unique_lock<std::mutex> in_process;
  std::optional<files::LockFile> across_processes;
};
errors::Result<RecoveryIndexGuard> lock_recovery_index(const std::filesystem::path& index_path);

// The validated entries in file order; empty when no file exists. Takes no lock.
errors::Result<std::vector<RecoveryEntry>> load_recovery_index(const std::filesystem::path& index_path);
std::expected<std::string, std::string> serialize_recovery_index(const std::vector<RecoveryEntry>& entries);
// Takes no lock.
errors::Result<void> write_recovery_index(const std::filesystem::path& index_path,
                                          const std::vector<RecoveryEntry>& entries, bool replace_existing);

// The operations below hold RECOVERY_INDEX_LOCK from the load to the end of the write (those that
// write, the whole lock_recovery_index) and compare clone paths by path equality.
errors::Result<std::vector<std::filesystem::path>> recovery_index_paths(const std::filesystem::path& index_path);
errors::Result<std::optional<RecoveryStage>> recovery_stage(const std::filesystem::path& index_path,
                                                            const std::filesystem::path& clone_path);
// Lists the clone as preparing unless it is listed already (then nothing is written).
errors::Result<void> add_recovery_entry(const std::filesystem::path& index_path,
                                        const std::filesystem::path& clone_path);
errors::Result<void> set_recovery_stage(const std::filesystem::path& index_path,
                                        const std::filesystem::path& clone_path, RecoveryStage stage);
// Refused while the clone is owned; writes only when an entry went. The file is never deleted.
errors::Result<void> remove_recovery_entry(const std::filesystem::path& index_path,
                                           const std::filesystem::path& clone_path);

}  // namespace policy_overrides
