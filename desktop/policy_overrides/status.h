// The versioned status record of the agent policy feature: one entry per clone of the last pass,
// the checking flag and the top-level error, its JSON form, and the replacement that spends a
// version (and sends "policy-overrides-status") only when something changed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/errors.h"
#include "core/policy_overrides/outcome.h"

namespace app {
class App;
}

namespace app::policy_overrides {

inline constexpr std::string_view kStatusEvent = "policy-overrides-status";

struct RepoPolicyStatus {
  std::filesystem::path repo_path;
  std::optional<std::string> repo_name;                 // none for a clone known only from the recovery index
  std::optional<::policy_overrides::PolicyOutcome> status;  // none when the clone's step failed
  std::optional<errors::CoreError> error;               // none when a status is present
};

struct PolicyOverridesStatus {
  std::uint64_t version = 0;
  bool checking = false;
  std::vector<RepoPolicyStatus> repos;
  std::optional<errors::CoreError> error;  // the last pass could not load its inputs
};

// Compact JSON, every key always present, in the order "version", "checking", "repos", "error";
// fails (writing nothing) when a path or a text is not valid UTF-8.
std::expected<void, std::string> write_policy_statuses(const PolicyOverridesStatus& record, std::string& out);
// The same keys as a value, for comparison.
std::expected<nlohmann::ordered_json, std::string> policy_statuses_value(const PolicyOverridesStatus& record);

// Under the status mutex: `next` takes the current version; when it equals the current record it is
// dropped (none: no version spent, nothing to send); otherwise it gets the next version, becomes
// the current record and is answered for sending.
std::optional<PolicyOverridesStatus> replace_status(PolicyOverridesStatus& current, PolicyOverridesStatus next);

// Sends the record as "policy-overrides-status"; the serialisation's error, which callers drop.
std::expected<void, std::string> emit_policy_statuses(App& app, const PolicyOverridesStatus& record);

// checking := a reconcile task exists (pending or running).
void publish_checking(App& app);
// A pass's result: checking true, its error (inputs not loaded) and its entries.
void publish_pass_result(App& app, std::optional<errors::CoreError> error, std::vector<RepoPolicyStatus> repos);

}  // namespace app::policy_overrides
