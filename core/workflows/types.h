// The workflow types that Tralvex publishes in workflow-types.json: read afresh by every reader,
// never written, never cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/errors.h"
#include "core/tralvex/release.h"

namespace workflows {

struct SuggestedRepo {
  std::string name;
  std::string origin_url;
  bool required = false;
  std::optional<std::string> default_base;
  bool operator==(const SuggestedRepo&) const = default;
};

struct WorkflowType {
  std::string id;
  std::string context;
  std::string name;
  std::string description;
  std::uint32_t version = 1;
  std::vector<SuggestedRepo> suggested_repos;
  bool operator==(const WorkflowType&) const = default;
};

struct WorkflowTypesFile {
  std::uint32_t schema_version = 0;
  std::string generated_at;
  std::string tralvex_version;
  std::vector<WorkflowType> types;
  bool operator==(const WorkflowTypesFile&) const = default;
};

struct TypesNotFound {
  bool operator==(const TypesNotFound&) const = default;
};
struct TypesUnreadable {
  bool operator==(const TypesUnreadable&) const = default;
};
struct TypesNewerSchema {
  std::uint32_t version = 0;
  bool operator==(const TypesNewerSchema&) const = default;
};
using WorkflowTypesOutcome = std::variant<WorkflowTypesFile, TypesNotFound, TypesUnreadable, TypesNewerSchema>;

inline constexpr std::string_view kWorkflowTypesFile = "workflow-types.json";

// Reads <config_dir>/workflow-types.json: not found when its metadata cannot be read; up to three
// attempts (100 ms apart) at a non-blank JSON document; a schema_version of 2 or more is newer
// (clamped to 2^32-1) before the typed read; any mismatch with the model is unreadable at once.
WorkflowTypesOutcome read_workflow_types(const std::filesystem::path& config_dir);

// "available", "missing" (no configuration folder, or not found), "unreadable" or "incompatible".
std::string_view types_state(const std::optional<WorkflowTypesOutcome>& outcome);

// The lower-cased names of the required suggested repositories of the first type whose id equals
// `type_id` exactly; empty unless the outcome is loaded.
std::set<std::string> required_repo_names(const WorkflowTypesOutcome& outcome, std::string_view type_id);

}  // namespace workflows

namespace app {

// The Tralvex link and its loaded catalogue, or tralvex_unavailable {cause}.
errors::Result<std::pair<tralvex_release::TralvexConfig, workflows::WorkflowTypesFile>> load_workflow_types();

}  // namespace app
