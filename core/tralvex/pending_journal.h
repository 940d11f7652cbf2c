// pending-unregisters.json: the unregisters Tralvex has not confirmed, kept in the data folder so
// that a later pass can send them again. One process-wide lock guards every read-modify-write.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"

namespace tralvex_targets {

struct PendingEntry {
  std::string path;
  std::string context;
  std::string label;
  std::string noted_at;
  bool operator==(const PendingEntry&) const = default;
};

inline constexpr std::string_view kPendingJournalFile = "pending-unregisters.json";

// <data folder>/pending-unregisters.json; none when no data folder resolves.
std::optional<std::filesystem::path> pending_unregisters_path();
// The same; io {"resolve pending-unregisters.json", "LOCALAPPDATA is not set"} when there is none.
errors::Result<std::filesystem::path> pending_unregisters_path_or_error();

// Held from the read to the end of the write of every change of the journal.
std::mutex& pending_journal_lock();

// The entries; a missing file is empty. A file that cannot be read or parsed is logged and read as
// its ".bak" when that parses, else as empty. Never fails.
std::vector<PendingEntry> read_pending_journal(const std::filesystem::path& journal);
// Replaces the journal atomically (the old file to ".bak" when it parses; an unparsable one is first
// copied aside as ".corrupt"). A failure is logged; answers whether the journal was written.
bool write_pending_journal(const std::filesystem::path& journal, const std::vector<PendingEntry>& entries);
// Adds the folder's entry, or refreshes it in place when one has the same path key, under the lock.
// Answers whether the journal was written (a failure is logged).
bool note_pending_unregister(const std::filesystem::path& journal, const std::filesystem::path& folder,
                             const std::string& context, const std::string& label);

}  // namespace tralvex_targets
