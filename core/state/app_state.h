// The settings record of state.yaml and its nested records. Plain values: copies are deep.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace state {

using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;

// A text-keyed map that keeps its entries in insertion order. Re-inserting a key replaces the
// value in place. Look-ups are linear: the maps of the settings hold a handful of entries.
template <class V>
class OrderedMap {
 public:
  using value_type = std::pair<std::string, V>;
  using Entries = std::vector<value_type>;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> init) {
    for (const auto& e : init) insert_or_assign(e.first, e.second);
  }

  V* find(std::string_view key) {
    for (auto& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  const V* find(std::string_view key) const {
    for (const auto& e : entries_)
      if (e.first == key) return &e.second;
    return nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Replaces the value of an existing key (which keeps its position) or appends a new entry.
  V& insert_or_assign(std::string key, V value) {
    if (V* v = find(key)) {
      *v = std::move(value);
      return *v;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    return entries_.back().second;
  }
  // The value of `key`, appended with a default value when missing.
  V& operator[](std::string_view key) {
    if (V* v = find(key)) return *v;
    entries_.emplace_back(std::string(key), V{});
    return entries_.back().second;
  }
  bool erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (it->first == key) {
        entries_.erase(it);
        return true;
      }
    return false;
  }
  // Renames a key in place; a different entry already holding `to` is removed first.
  bool rename_key(std::string_view from, std::string to) {
    if (from == to) return contains(from);
    if (!contains(from)) return false;
    erase(to);
    for (auto& e : entries_)
      if (e.first == from) {
        e.first = std::move(to);
        return true;
      }
    return false;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const Entries& entries() const { return entries_; }

  bool operator==(const OrderedMap&) const = default;

 private:
  Entries entries_;
};

enum class CleanGuardMode : std::uint8_t { KeepGoing, StopIfThrottled };
enum class CommandCategory : std::uint8_t { General, Debug };

std::string_view clean_guard_mode_name(CleanGuardMode m);  // "keep_going"
std::optional<CleanGuardMode> clean_guard_mode_from_name(std::string_view name);
std::string_view command_category_name(CommandCategory c);  // "general"
std::optional<CommandCategory> command_category_from_name(std::string_view name);

struct AliasTemplate {
  std::string pattern;
  OptText default_color;
  bool operator==(const AliasTemplate&) const = default;
};

struct RepoCommand {
  std::string id;
  std::string name;
  std::string command;
  CommandCategory category = CommandCategory::General;
  bool operator==(const RepoCommand&) const = default;
};

struct RepoAppearance {
  OptText letters;
  OptText color;
  OptText text_color;
  OptText fill;
  bool operator==(const RepoAppearance&) const = default;
};

struct WorktreeAppearance {
  OptText title;
  OptText color;
  OptText pr_url;  // left out of the written forms when absent
  bool operator==(const WorktreeAppearance&) const = default;
};

struct CleanRules {
  Texts always_delete;
  Texts never_touch;
  bool operator==(const CleanRules&) const = default;
};

struct RepoEntry {
  std::string name;
  std::filesystem::path path;
  bool enabled = true;
  Texts base_branch_favorites;
  std::vector<AliasTemplate> worktree_alias_templates;
  Texts worktree_order;
  OrderedMap<WorktreeAppearance> worktree_appearance;
  std::vector<RepoCommand> commands;
  Texts hidden_builtins;
  Texts hidden_builtin_favorites;
  Texts custom_excludes;
  Texts hidden_builtin_excludes;
  bool collapsed = false;
  CleanRules clean_rules;
  RepoAppearance appearance;
  std::vector<std::filesystem::path> previous_paths;
  bool operator==(const RepoEntry&) const = default;
};

struct RepoRecent {
  OptText last_template;     // left out of the written forms when absent
  OptText last_branch_base;  // likewise
  bool operator==(const RepoRecent&) const = default;
};

struct WorkflowsState {
  OrderedMap<WorktreeAppearance> appearance;
  Texts order;
  OptText last_type_id;
  OptText last_pull_strategy;
  bool operator==(const WorkflowsState&) const = default;
};

struct RepoMode {
  std::string id;
  std::string name;
  Texts repos;
  bool operator==(const RepoMode&) const = default;
};

struct RepoModesState {
  std::vector<RepoMode> modes;
  OptText active_id;
  bool operator==(const RepoModesState&) const = default;
};

struct ConfiguratorsState {
  OrderedMap<OrderedMap<std::string>> remembered_inputs;
  OrderedMap<std::filesystem::path> credentials_files;
  bool operator==(const ConfiguratorsState&) const = default;
};

std::string default_locale();            // "es"
std::string default_ide();               // "code"
std::string default_tortoisegit_path();  // C:\Program Files\TortoiseGit\bin\TortoiseGitProc.exe

struct AppState {
  std::uint32_t schema_version = 1;
  std::uint64_t revision = 0;
  std::filesystem::path root;
  std::vector<RepoEntry> repos;
  OrderedMap<RepoRecent> recent;
  bool reveal_worktree_in_explorer = true;
  std::string locale = default_locale();
  bool tour_seen = false;
  std::string default_ide = state::default_ide();
  std::string tortoisegit_path = default_tortoisegit_path();
  bool pre_trust_claude_workspace = true;
  bool policy_overrides_enabled = true;
  CleanGuardMode clean_guard_mode = CleanGuardMode::KeepGoing;
  std::uint32_t clean_stall_timeout_min = 5;
  std::uint32_t clean_parallel_deletes = 8;
  ConfiguratorsState configurators;
  WorkflowsState workflows;
  RepoModesState repo_modes;
  bool config_packs_migration_seen = false;
  bool operator==(const AppState&) const = default;
};

// Every field at its default and schema_version 1: what a missing settings file yields.
AppState default_app_state();

}  // namespace state
