// The tagged choices inside command arguments and their readers: internally tagged enumerations
// (an object with the tag key anywhere among its keys, or an array whose first element is the tag)
// and plain-name enumerations (a string, or an object with the one key and a null value).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/branch_action.h"
#include "core/json/strict.h"

namespace args {

enum class PullStrategy : std::uint8_t { FastForwardOnly, Merge, ResetHard };
enum class SyncResolution : std::uint8_t { KeepBase, RevertToPrevious };

struct WorkflowRepoMode {
  enum class Mode : std::uint8_t { Create, MoveExisting };
  Mode mode = Mode::Create;
  // Create
  engine::BranchAction branch_action;
  bool fetch_first = false;
  std::optional<engine::DivergenceResolution> divergence_resolution;
  // MoveExisting
  std::string current_path;
  std::string branch;
  bool operator==(const WorkflowRepoMode&) const = default;
};

struct PreviewSource {
  enum class Kind : std::uint8_t { Recommended, DarkDiffs, File };
  Kind kind = Kind::Recommended;
  std::string path;  // File only
  bool operator==(const PreviewSource&) const = default;
};

// Where a reader works: on an argument value as sent, or inside the fields of a tagged variant,
// where a variant may also be named by its index and a unit value may be an empty object.
enum class Context : std::uint8_t { Value, Variant };

json_strict::Decoded<engine::BranchAction> read_branch_action(const json_strict::Node& n, Context ctx = Context::Value);
json_strict::Decoded<WorkflowRepoMode> read_workflow_repo_mode(const json_strict::Node& n);
json_strict::Decoded<PreviewSource> read_preview_source(const json_strict::Node& n);
json_strict::Decoded<engine::DivergenceResolution> read_divergence_resolution(const json_strict::Node& n,
                                                                              Context ctx = Context::Value);
json_strict::Decoded<PullStrategy> read_pull_strategy(const json_strict::Node& n);
json_strict::Decoded<SyncResolution> read_sync_resolution(const json_strict::Node& n);

// A plain-name enumeration: answers the index of the spelling.
json_strict::Decoded<std::size_t> read_plain_enum(const json_strict::Node& n, std::span<const std::string_view> spellings,
                                                  Context ctx = Context::Value);

// The folders of the configurator's target repositories, in the order of the targets: for each
// target the first repository (in settings order) whose name equals it once ASCII A-Z are lowered
// on both sides; targets without a match are left out. Repo needs `name` and `path`.
template <class Repo>
std::vector<std::filesystem::path> resolve_target_repos(const std::vector<std::string>& targets,
                                                        const std::vector<Repo>& repos) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  auto same = [&](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
             return lower(x) == lower(y);
           });
  };
  std::vector<std::filesystem::path> out;
  for (const std::string& t : targets) {
    for (const Repo& r : repos) {
      if (same(r.name, t)) {
        out.push_back(r.path);
        break;
      }
    }
  }
  return out;
}

}  // namespace args
