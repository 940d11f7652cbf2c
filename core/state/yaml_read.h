// Readers of the settings records from a YAML document node. Keys unknown to a record are skipped,
// a key repeated within one record fails, missing keys take their defaults; a failure answers the
// reader's message ("missing field `schema_version`", "duplicate field `locale`", ...), prefixed
// with the place in the document when it is not the top level, and followed by its position.
#pragma once

#include <expected>
#include <string>

#include "core/state/app_state.h"
#include "core/state/yaml_doc.h"

namespace state {

template <class T>
using YamlRead = std::expected<T, std::string>;

// Bounds on what a read may produce, so that aliases cannot blow a small text up: the count of
// values read and the bytes of text copied. A document without aliases reads each value once.
struct ReadLimits {
  std::size_t max_values = 8'000'000;
  std::size_t max_bytes = std::size_t{512} << 20;
  // Twice what the document holds, plus a margin.
  static ReadLimits for_document(const yaml_doc::Document& doc);
};

YamlRead<AppState> deapp_state_to_yaml(const yaml_doc::Node& node, const ReadLimits& limits = {});
YamlRead<RepoEntry> deserialize_repo_entry(const yaml_doc::Node& node, const ReadLimits& limits = {});
YamlRead<RepoCommand> deserialize_repo_command(const yaml_doc::Node& node, const ReadLimits& limits = {});
YamlRead<RepoRecent> deserialize_repo_recent(const yaml_doc::Node& node, const ReadLimits& limits = {});
YamlRead<WorkflowsState> deserialize_workflows_state(const yaml_doc::Node& node, const ReadLimits& limits = {});
YamlRead<RepoModesState> deserialize_repo_modes_state(const yaml_doc::Node& node, const ReadLimits& limits = {});
YamlRead<RepoMode> deserialize_repo_mode(const yaml_doc::Node& node, const ReadLimits& limits = {});
YamlRead<ConfiguratorsState> deserialize_configurators_state(const yaml_doc::Node& node,
                                                             const ReadLimits& limits = {});
YamlRead<CleanGuardMode> deserialize_clean_guard_mode(const yaml_doc::Node& node, const ReadLimits& limits = {});

}  // namespace state
