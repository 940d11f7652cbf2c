// JSON forms of records owned by feature modules: direct text writers (keys in field order) and
// value builders (keys in ascending byte order). The readers of LastCommit and DirtyStats live with
// those records in core/listing/records.h.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "core/errors.h"

namespace json_forms {

template <class T = void>
using Written = std::expected<T, std::string>;

// One option of a select input.
struct SelectOption {
  std::string value;
  std::string label;
  bool operator==(const SelectOption&) const = default;
};

// One IDE solution of a worktree.
struct SolutionEntry {
  std::string abs_path;  // "\" separators
  std::string rel_path;  // "/" separators
  std::string name;
  bool preloaded = false;
  bool operator==(const SolutionEntry&) const = default;
};

// A registry setting's value.
struct Dword {
  std::uint32_t value = 0;
  bool operator==(const Dword&) const = default;
};
struct Qword {
  std::uint64_t value = 0;
  bool operator==(const Qword&) const = default;
};
using SettingValue = std::variant<Dword, Qword, std::string>;

struct PaletteColor {
  std::string foreground;
  std::string background;
  double contrast = 0;
};

enum class WorkflowStatus : std::uint8_t { Creating, Ready };
enum class WorkflowRepoOrigin : std::uint8_t { Created, Moved };

// One repository of a workflow manifest.
struct WorkflowRepoEntry {
  std::string name;
  std::filesystem::path main_repo_path;
  std::string dir;
  std::string branch;
  std::string base_branch;
  bool created = false;
  WorkflowRepoOrigin origin = WorkflowRepoOrigin::Created;
  bool operator==(const WorkflowRepoEntry&) const = default;
};

struct WorkflowTralvexFlags {
  bool root_registered = false;
  std::optional<std::string> root_target_id;
  bool root_context_missing = false;
  bool worktrees_registered = false;
  bool operator==(const WorkflowTralvexFlags&) const = default;
};

// Direct writers. They append to `out`; a text that is not valid UTF-8 fails the writer.
// [{"value":..,"label":..},...]
Written<> write_select_options(std::string& out, std::span<const SelectOption> options);
// [{"abs_path":..,"rel_path":..,"name":..,"preloaded":..},...]
Written<> write_solution_entries(std::string& out, std::span<const SolutionEntry> entries);
// "key":null or "key":{"type":"dword"|"qword"|"string","value":..}; a quad word's value is its text.
Written<> write_setting_value(std::string& out, std::string_view key, const std::optional<SettingValue>& value);
// "key":{"foreground":..,"background":..,"contrast":number or null when not finite}
Written<> write_palette_color(std::string& out, std::string_view key, const PaletteColor& color);

// Value builders: set one key of an object under construction.
// "status": "creating" or "ready".
Written<> add_manifest_status(nlohmann::json& manifest, WorkflowStatus status);
// "repos": [{base_branch, branch, created, dir, main_repo_path, name, origin}, ...]
Written<> add_manifest_repos(nlohmann::json& manifest, std::span<const WorkflowRepoEntry> repos);
// "tralvex": {root_context_missing, root_registered, root_target_id, worktrees_registered}
Written<> add_manifest_tralvex(nlohmann::json& manifest, const WorkflowTralvexFlags& flags);
// "error": the error's JSON value.
Written<> add_apply_event_error(nlohmann::json& event, const errors::CoreError& error);

}  // namespace json_forms
