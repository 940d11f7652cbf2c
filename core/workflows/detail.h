// The detail of one workflow: its manifest, one row per repository with what the screen needs
// beyond the manifest, and the file count of its documents folder.
#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>

#include "core/workflows/manifest.h"

namespace workflows {

// The lower-cased names the workflow's Tralvex type marks required; empty without a Tralvex link,
// without a usable types file or without that type.
std::set<std::string> required_names_of_type(std::string_view type_id);

// {"manifest", "path", "repos", "docs_files"}; the writer's error for a path that is not UTF-8.
std::expected<std::string, std::string> detail_json(const LoadedWorkflow& workflow,
                                                    const std::set<std::string>& required);

}  // namespace workflows
