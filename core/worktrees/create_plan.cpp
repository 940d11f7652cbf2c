/*
 * Turns a parsed JSON node into the plan for creating a worktree, or into a decoding error. Each
 * record reader binds a list of fields to members of a local result, lets the shared record reader
 * fill them, and returns that result only on success. The plan reader calls the branch action
 * reader for its nested object, which looks at the `mode` tag first because the tag decides which
 * fields are required.
 */
#include "core/worktrees/create_plan.h"

#include <array>

#include "core/json/fields.h"

namespace worktrees {

namespace fs = std::filesystem;
using engine::BranchAction;
using engine::DivergenceResolution;
namespace js = json_strict;

namespace {

using js::field;
using js::read_path;

// Positions carry meaning: the readers below compare the returned index, so `create_new` must stay
// at 1, and in kResolutions `reset_to_remote` at 0.
constexpr std::array<std::string_view, 2> kModes = {"use_existing", "create_new"};
constexpr std::array<std::string_view, 2> kResolutions = {"reset_to_remote", "keep_local"};

js::Decoded<DivergenceResolution> read_resolution(const js::Node& n) {
  auto i = js::read_unit_enum(n, kResolutions);
  if (!i) return std::unexpected(std::move(i.error()));
  return *i == 0 ? DivergenceResolution::ResetToRemote : DivergenceResolution::KeepLocal;
}

}  // namespace

js::Decoded<BranchAction> read_branch_action(const js::Node& node) {
  if (!node.is_object()) return std::unexpected(js::invalid_type(node, "internally tagged enum BranchAction"));
  const js::Node* tag = node.find("mode");
  if (!tag) return std::unexpected(js::missing_field(node, "mode"));
  auto mode = js::read_unit_enum(*tag, kModes);
  if (!mode) return std::unexpected(std::move(mode.error()));
  BranchAction action;
  std::vector<js::Field> fields{field("branch", true, action.branch, js::read_string)};
  if (*mode == 1) {
    action.mode = BranchAction::Mode::CreateNew;
    fields.push_back(field("base", true, action.base, js::read_string));
  }
  // The tag was decoded above, so its entry here accepts the value and stores nothing.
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
  // The order is also that of the array form: in `["/r","r",{...},false,"/w","b","/"]` the fifth
  // item lands in worktree_root. Moving a row changes what such arrays mean.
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

}  // namespace worktrees
