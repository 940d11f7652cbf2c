/*
 * Turns JSON into an ApplyPlan and progress events back into JSON. read_apply_plan works from a
 * table of fields and hands the nested branch_action to read_branch_action, which reads the mode
 * tag first because the tag decides which fields follow. A decoding error at either level is
 * passed up and no partial plan is returned. In the other direction event_to_value builds one
 * object per event, while progress_line_text keeps just the text to show as a line.
 */
#include "core/engine/apply/plan.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/engine/repo.h"
#include "core/json/fields.h"
#include "core/text/unicode.h"

namespace engine::apply {

namespace fs = std::filesystem;
namespace js = json_strict;

namespace {

using js::field;
using js::read_path;

// The position in these tables is the decoded value: in kModes index 1 is create_new, in
// kResolutions index 0 is reset_to_remote. Reordering the entries changes the meaning of the index
// tests below.
constexpr std::array<std::string_view, 2> kModes = {"use_existing", "create_new"};
constexpr std::array<std::string_view, 2> kResolutions = {"reset_to_remote", "keep_local"};

js::Decoded<DivergenceResolution> read_resolution(const js::Node& n) {
  auto i = js::read_unit_enum(n, kResolutions);
  if (!i) return std::unexpected(std::move(i.error()));
  return *i == 0 ? DivergenceResolution::ResetToRemote : DivergenceResolution::KeepLocal;
}

std::string lossy(const fs::path& p) { return text::utf8_lossy(p.native()); }

}  // namespace

// With create_new, branch "fix" and base "origin/main", the result is "main"; the new branch's own
// name plays no part.
std::string origin_name(const BranchAction& action) {
  return strip_remote_prefix(action.creates() ? action.base : action.branch, "origin");
}

js::Decoded<BranchAction> read_branch_action(const js::Node& node) {
  if (!node.is_object()) return std::unexpected(js::invalid_type(node, "internally tagged enum BranchAction"));
  const js::Node* tag = node.find("mode");
  if (!tag) return std::unexpected(js::missing_field(node, "mode"));
  auto mode = js::read_unit_enum(*tag, kModes);
  if (!mode) return std::unexpected(std::move(mode.error()));
  BranchAction action;
  std::vector<js::Field> fields{field("branch", true, action.branch, js::read_string)};
  // base is registered for create_new alone, so with use_existing action.base stays empty even if
  // the JSON carries one.
  if (*mode == 1) {
    action.mode = BranchAction::Mode::CreateNew;
    fields.push_back(field("base", true, action.base, js::read_string));
  }
  // The tag was decoded above, so this entry accepts the key and stores nothing.
  fields.push_back({"mode", false, [](const js::Node&) -> js::Decoded<void> { return {}; }});
  if (auto r = js::read_record(node, *mode == 1 ? "struct variant BranchAction::CreateNew"
                                                : "struct variant BranchAction::UseExisting",
                               fields);
      !r)
    return std::unexpected(std::move(r.error()));
  return action;
}

js::Decoded<ApplyPlan> read_apply_plan(const js::Node& node) {
  ApplyPlan plan;
  // The order here is also the order of the array form, so moving an entry changes which position
  // fills which member. divergence_resolution is last and optional, which is what lets an array
  // end after seven values.
  const js::Field fields[] = {
      field("repo_path", true, plan.repo_path, read_path),
      field("repo_name", true, plan.repo_name, js::read_string),
      field("branch_action", true, plan.branch_action, read_branch_action),
      field("fetch_first", true, plan.fetch_first, js::read_bool),
      field("worktree_root", true, plan.worktree_root, read_path),
      field("worktree_alias", true, plan.worktree_alias, js::read_string),
      field("work_root", true, plan.work_root, read_path),
      field("divergence_resolution", false, plan.divergence_resolution,
            [](const js::Node& n) { return js::read_optional<DivergenceResolution>(n, read_resolution); }),
  };
  if (auto r = js::read_record(node, "struct ApplyPlan", fields, {.allow_array_form = true}); !r)
    return std::unexpected(std::move(r.error()));
  return plan;
}

// A kind other than GitFetch gets the worktree name, so a third kind would need its own case.
std::string_view step_kind_name(ApplyStepKind kind) {
  return kind == ApplyStepKind::GitFetch ? "git_fetch" : "git_worktree_add";
}

nlohmann::json event_to_value(const ApplyEvent& e) {
  nlohmann::json v = nlohmann::json::object();
  std::visit(
      [&](const auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, event::Started>) {
          v["type"] = "started";
          v["dest"] = lossy(ev.dest);
          v["step_count"] = ev.step_count;
        } else if constexpr (std::is_same_v<T, event::StepStarted>) {
          v["type"] = "step_started";
          v["idx"] = ev.idx;
          v["kind"] = step_kind_name(ev.kind);
          v["message"] = ev.message;
        } else if constexpr (std::is_same_v<T, event::StepLog>) {
          v["type"] = "step_log";
          v["idx"] = ev.idx;
          v["line"] = ev.line;
        } else if constexpr (std::is_same_v<T, event::StepCompleted>) {
          v["type"] = "step_completed";
          v["idx"] = ev.idx;
        } else if constexpr (std::is_same_v<T, event::StepFailed>) {
          v["type"] = "step_failed";
          v["idx"] = ev.idx;
          v["kind"] = step_kind_name(ev.kind);
          v["error"] = ev.error;
          // The key is written even without a suggestion, as null.
          v["suggestion"] = ev.suggestion ? nlohmann::json(*ev.suggestion) : nlohmann::json(nullptr);
        } else if constexpr (std::is_same_v<T, event::Completed>) {
          v["type"] = "completed";
          v["dest"] = lossy(ev.dest);
          v["applied"] = ev.applied;
        } else {
          // Failed is what remains here. An alternative added to the variant would also land in
          // this branch unless it gets its own test above.
          v["type"] = "failed";
          v["error"] = ev.error;
        }
      },
      e);
  return v;
}

}  // namespace engine::apply

namespace engine {

std::optional<std::string> progress_line_text(const apply::ApplyEvent& e) {
  if (auto* s = std::get_if<apply::event::StepStarted>(&e)) return s->message;
  if (auto* l = std::get_if<apply::event::StepLog>(&e)) return l->line;
  return std::nullopt;
}

}  // namespace engine
