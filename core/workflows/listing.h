// The workflows screen's reads: the listing with its session statistics, the Tralvex types with
// their suggested repositories resolved against the registered ones, and the status of the Tralvex
// link. Each answer is compact JSON with its keys in a fixed order and nulls written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/sessions/provider.h"
#include "core/state/app_state.h"
#include "core/workflows/manifest.h"
#include "core/workflows/types.h"

namespace workflows {

// The Claude session count and newest activity of every summary, on the data-parallel pool; each
// result goes into its own summary. A failure is a warning and leaves 0 and null.
void fill_session_stats(std::vector<WorkflowSummary>& summaries, const sessions::SessionProvider& provider,
                        const std::vector<sessions::PathRemap>& remaps);

// {"root", "workflows", "invalid"}.
std::string listing_json(const WorkflowScan& scan);

// The types in file order, every suggestion with the enabled registered repository it resolves to
// ("resolved_name", "resolved_path"): the first with the identity of its trimmed origin URL, else
// the first whose name equals it but for the case of A-Z; null and null when neither matches.
std::string types_json(const std::vector<WorkflowType>& types, const std::vector<state::RepoEntry>& repos);

struct WorkflowsStatus {
  bool tralvex_detected = false;
  std::string_view types_state = "missing";
  std::filesystem::path workflows_root;
};
// Whether Tralvex's configuration folder exists and what its workflow-types.json is worth.
WorkflowsStatus workflows_status(const std::filesystem::path& workflows_root);
std::string status_json(const WorkflowsStatus& status);

}  // namespace workflows
