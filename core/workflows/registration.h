// A workflow's sync targets in Tralvex: registering the workflow folder and its worktrees while a
// workflow is built, the later retry of what Tralvex did not confirm, the background loop that runs
// the retry pass, and the drop of one target when a workflow is removed. None of it fails because of
// Tralvex: problems become lines, flags left false and journal entries.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/errors.h"
#include "core/tralvex/release.h"
#include "core/tralvex/targets.h"
#include "core/workflows/events.h"

namespace workflows {

// "Workflow: <slug>" and "Workflow: <slug>/<dir>", the labels of a workflow's targets.
std::string root_target_label(std::string_view slug);
std::string worktree_target_label(std::string_view slug, std::string_view dir);
// The register request of the workflow folder under its context, declaring its repository folders.
tralvex_targets::TargetFields root_request(const std::string& context, const std::filesystem::path& folder,
                                           const std::string& slug, const std::vector<std::string>& dirs);

struct RootRegistration {
  bool registered = false;
  std::optional<std::string> target_id;
};

// One register request for the workflow folder under its context, with its repository folders.
// Sent without waiting once the run's flag is set; a time-out sets it.
RootRegistration register_workflow_root(const tralvex_release::TralvexConfig& config, const std::string& context,
                                        const std::filesystem::path& workflow_folder, const std::string& slug,
                                        const std::vector<std::string>& dirs, std::uint32_t idx, bool& unresponsive,
                                        const ProgressSink& sink);
// One register request per worktree folder under the automatic context; true when every one was
// confirmed (an unknown context counts), and for no folders.
bool register_workflow_worktrees(const tralvex_release::TralvexConfig& config,
                                 const std::filesystem::path& workflow_folder, const std::string& slug,
                                 const std::vector<std::string>& dirs, std::uint32_t idx, bool& unresponsive,
                                 const ProgressSink& sink);

// The variant's name; Error with its text quoted in parentheses.
std::string outcome_debug(const tralvex_targets::TargetOutcome& outcome);

// Asks again for the registrations the folder's workflow.json still owes and records what Tralvex
// confirmed. The caller holds the workflow's lock. Whether the workflow is now resolved, or the
// manifest reader's or writer's error.
errors::Result<bool> retry_workflow_registration(const std::filesystem::path& workflow_folder,
                                                 const tralvex_release::TralvexConfig& config);

struct RegistrationRetryCounters {
  std::uint64_t flushed = 0;
  std::uint64_t remaining = 0;
  std::uint64_t retried = 0;
  std::uint64_t resolved = 0;
  std::uint64_t skipped = 0;
  bool operator==(const RegistrationRetryCounters&) const = default;
};
// {"flushed","remaining","retried","resolved","skipped"}.
nlohmann::json to_value(const RegistrationRetryCounters& counters);

inline constexpr std::chrono::seconds kRegistrationRetryInterval{300};

// The background retry: a pass at once, then one after every interval. The first pass is always
// logged, a later one only when it did something (resolved alone does not count). `sleep` waits the interval; the loop ends only when it
// answers false (the application's sleep never does).
void run_registration_retry_loop(const std::function<RegistrationRetryCounters()>& pass,
                                 const std::function<bool(std::chrono::seconds)>& sleep);

namespace remove {

// Asks Tralvex to drop one target of a removed workflow, every line as "<prefix>: <line>" of step
// idx. A drop Tralvex does not confirm is noted in the journal; true when it is still owed.
bool unregister_workflow_target(const tralvex_release::TralvexConfig& config, const std::string& context,
                                const std::filesystem::path& folder, const std::string& label, bool registered,
                                bool& unresponsive, const std::filesystem::path& journal, std::uint32_t idx,
                                std::string_view prefix, const ProgressSink& sink);

}  // namespace remove
}  // namespace workflows
