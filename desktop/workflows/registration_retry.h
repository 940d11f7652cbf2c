// Catching up with Tralvex: the unregisters the pending journal still owes are sent again, then
// every finished workflow whose registration is still owed is registered again. Run by the command
// and by the background loop the start-up hook starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>

#include "core/tralvex/release.h"
#include "core/workflows/registration.h"

namespace app {

class WorkflowLocks;

using RegistrationRetryReport = workflows::RegistrationRetryCounters;

// Sends the journal's unregisters again and keeps only the entries Tralvex did not confirm (entries
// noted meanwhile stay). Without a sync-targets.json Tralvex holds nothing to release and the journal
// is emptied; when the list's presence cannot be told, nothing is sent or dropped. Answers
// (confirmed answers, entries kept). Blocking.
std::pair<std::uint64_t, std::uint64_t> flush_pending_unregisters(const tralvex_release::TralvexConfig& config,
                                                                  const std::filesystem::path& journal);

// The whole pass; never fails. A workflow whose lock is held is skipped, never waited for.
// Blocking.
RegistrationRetryReport retry_tralvex_registrations(WorkflowLocks& locks);

}  // namespace app
