/*
 * Turns feature records into JSON in two ways. The write functions append text straight to a
 * string, with keys in the order of the calls, and the add functions set one key of a generic JSON
 * object, which sorts its keys itself. Text writers go through the member helper, which reports
 * invalid UTF-8 as false, and the writer turns that into an error string. After such a failure the
 * text written so far remains in the output, so the caller has to discard it. The add functions
 * finish their checks before touching the object.
 */
#include "core/json_forms/feature_records.h"

#include <nlohmann/json.hpp>

#include "core/json/write.h"
#include "core/text/utf8.h"

namespace json_forms {

namespace {

constexpr std::string_view kInvalidText = "text contains invalid UTF-8 characters";

std::unexpected<std::string> invalid_text() { return std::unexpected(std::string(kInvalidText)); }

// Writes `"key":"text"` after an optional comma.
bool member(std::string& out, std::string_view key, std::string_view text, bool comma = true) {
  // The first member of an object passes false here, and later ones rely on the default to get
  // their separator.
  if (comma) out += ',';
  return json_write::append_key(out, key) && json_write::append_string(out, text);
}

void bool_member(std::string& out, std::string_view key, bool v) {
  out += ',';
  // The result is dropped because the key passed in this code is a plain ASCII literal, which
  // cannot fail.
  json_write::append_key(out, key);
  out += v ? "true" : "false";
}

}  // namespace

Written<> write_select_options(std::string& out, std::span<const SelectOption> options) {
  out += '[';
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i) out += ',';
    out += '{';
    // The operands run left to right and stop at the first failure, so their order is also the
    // order of the keys in the text.
    if (!member(out, "value", options[i].value, false) || !member(out, "label", options[i].label)) return invalid_text();
    out += '}';
  }
  out += ']';
  return {};
}

Written<> write_solution_entries(std::string& out, std::span<const SolutionEntry> entries) {
  out += '[';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SolutionEntry& e = entries[i];
    if (i) out += ',';
    out += '{';
    if (!member(out, "abs_path", e.abs_path, false) || !member(out, "rel_path", e.rel_path) ||
        !member(out, "name", e.name))
      return invalid_text();
    bool_member(out, "preloaded", e.preloaded);
    out += '}';
  }
  out += ']';
  return {};
}

Written<> write_setting_value(std::string& out, std::string_view key, const std::optional<SettingValue>& value) {
  // The key comes from the caller, so unlike the literal keys it can be invalid and is checked.
  if (!json_write::append_key(out, key)) return invalid_text();
  if (!value) {
    out += "null";
    return {};
  }
  out += '{';
  // The type names and decimal digits are ASCII, so the results of member are ignored in both
  // number branches. The string branch checks its value because that text is arbitrary.
  if (const auto* d = std::get_if<Dword>(&*value)) {
    member(out, "type", "dword", false);
    out += ",\"value\":";
    out += std::to_string(d->value);
  } else if (const auto* q = std::get_if<Qword>(&*value)) {
    member(out, "type", "qword", false);
    // Written as a string, the number stays exact for readers that hold JSON numbers as doubles,
    // which are exact for integers only up to 2^53.
    member(out, "value", std::to_string(q->value));
  } else {
    member(out, "type", "string", false);
    if (!member(out, "value", std::get<std::string>(*value))) return invalid_text();
  }
  out += '}';
  return {};
}

Written<> write_palette_color(std::string& out, std::string_view key, const PaletteColor& color) {
  if (!json_write::append_key(out, key)) return invalid_text();
  out += '{';
  if (!member(out, "foreground", color.foreground, false) || !member(out, "background", color.background))
    return invalid_text();
  out += ",\"contrast\":";
  // A contrast that is not finite becomes null, as JSON has no notation for infinity or NaN.
  json_write::append_f64(out, color.contrast);
  out += '}';
  return {};
}

Written<> add_manifest_status(nlohmann::json& manifest, WorkflowStatus status) {
  manifest["status"] = status == WorkflowStatus::Ready ? "ready" : "creating";
  return {};
}

Written<> add_manifest_repos(nlohmann::json& manifest, std::span<const WorkflowRepoEntry> repos) {
  // The list is built apart from the manifest, so a bad path in a later entry leaves an existing
  // "repos" untouched.
  nlohmann::json list = nlohmann::json::array();
  for (const WorkflowRepoEntry& r : repos) {
    // The generic value stores bytes unchecked and by default throws only when dumped, so the path
    // is tested here, where it can still be reported as an ordinary error.
    if (!text::valid_utf8(r.main_repo_path.native())) return std::unexpected(std::string(errors::kInvalidPathUtf8));
    list.push_back({{"base_branch", r.base_branch},
                    {"branch", r.branch},
                    {"created", r.created},
                    {"dir", r.dir},
                    {"main_repo_path", r.main_repo_path.native()},
                    {"name", r.name},
                    {"origin", r.origin == WorkflowRepoOrigin::Moved ? "moved" : "created"}});
  }
  // Assignment replaces an earlier list and does not append to it.
  manifest["repos"] = std::move(list);
  return {};
}

Written<> add_manifest_tralvex(nlohmann::json& manifest, const WorkflowTralvexFlags& flags) {
  // Without a target id the key stays present with null. Both arms of the choice are spelled as
  // JSON values because the conditional operator needs a common type.
  manifest["tralvex"] = {
      {"root_context_missing", flags.root_context_missing},
      {"root_registered", flags.root_registered},
      {"root_target_id", flags.root_target_id ? nlohmann::json(*flags.root_target_id) : nlohmann::json(nullptr)},
      {"worktrees_registered", flags.worktrees_registered}};
  return {};
}

Written<> add_apply_event_error(nlohmann::json& event, const errors::CoreError& error) {
  // The conversion itself can fail, and then the event keeps its previous content.
  auto value = errors::core_error_to_value(error);
  if (!value) return std::unexpected(std::move(value.error()));
  event["error"] = std::move(*value);
  return {};
}

}  // namespace json_forms
