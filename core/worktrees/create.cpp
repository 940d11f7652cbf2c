/*
 * Creates a worktree in one or two steps and reports progress to a sink as it goes. Names are
 * validated first; then come the Started event, the optional fetch, and the add step, which checks
 * the destination, guards against case twins, resolves the arguments and runs git. Fetching comes
 * first so that the comparison with origin sees the updated refs. A failing step sends StepFailed
 * and then a final Ended event, and the error is also logged and returned.
 */
#include "core/worktrees/create.h"

#include <chrono>
#include <system_error>

#include "core/engine/case_twins.h"
#include "core/engine/fetch.h"
#include "core/engine/git_exec.h"
#include "core/logging.h"
#include "core/repos/rename/folder_name.h"
#include "core/text/unicode.h"
#include "core/worktrees/base_branch.h"

namespace worktrees {

namespace fs = std::filesystem;
namespace event = step_event;
namespace case_twins = engine::case_twins;
namespace fetch = engine::fetch;
namespace git_exec = engine::git_exec;

namespace {

constexpr std::string_view kTarget = "korvane_core::engine::apply";
constexpr std::string_view kFetchStep = "git_fetch";
constexpr std::string_view kAddStep = "git_worktree_add";

event::Ended failed_event(const std::string& error) { return {{{"type", "failed"}, {"error", error}}}; }

// Splits on newlines and drops lines of white space, keeping the rest untrimmed: "a\n\n b\n" gives
// "a" and " b". The loop accepts start == size, where the piece after a final newline is empty and
// is dropped.
std::vector<std::string> non_blank_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!text::trim_white_space(line).empty()) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// Runs the worktree step up to git's answer.
errors::Result<std::vector<std::string>> add_worktree(const ApplyPlan& plan, const fs::path& dest) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as an occupied
  // destination. If the status cannot be read, the check lets the plan through and git gives the
  // answer.
  if (fs::symlink_status(dest, ec).type() != fs::file_type::not_found && !ec)
    return errors::fail(errors::DestExists{.path = dest});
  if (auto ok = guard_case_twins(plan); !ok) return errors::fail(std::move(ok.error()));
  auto args = resolve_base_branch(plan, dest);
  if (!args) return errors::fail(std::move(args.error()));
  return git_exec::run_git_lines(plan.repo_path, *args);
}

}  // namespace

errors::Result<ApplyOutcome> create_worktree(const ApplyPlan& plan, const StepSink& sink) {
  // Both checks run before Started, so a plan refused here sends no event and leaves no log entry
  // from this function.
  if (auto ok = repo_rename::validate_folder_name(plan.worktree_alias); !ok) return errors::fail(std::move(ok.error()));
  if (auto ok = check_plan_names(plan); !ok) return errors::fail(std::move(ok.error()));

  logging::Span span("create_worktree", {{"repo", plan.repo_name}, {"alias", plan.worktree_alias}});
  const auto started = std::chrono::steady_clock::now();
  auto elapsed_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  };
  // Logs the error with the elapsed time before moving it into the result.
  auto fail = [&](errors::CoreError error) -> errors::Result<ApplyOutcome> {
    logging::warn(kTarget, "create_worktree failed",
                  {{"elapsed_ms", elapsed_ms()}, {"error", errors::fmt_core_error(error)}});
    return errors::fail(std::move(error));
  };

  case_twins::pack_loose_remote_refs(plan.repo_path);
  const fs::path dest = plan.worktree_root / plan.worktree_alias;
  sink(event::Started{.dest = dest, .step_count = plan.fetch_first ? 2u : 1u});

  std::uint32_t idx = 0;
  if (plan.fetch_first) {
    sink(event::StepStarted{.idx = 0,
                            .kind = std::string(kFetchStep),
                            .message = "git fetch --all --prune (" + plan.repo_name + ")"});
    auto fetched = fetch::fetch_all_prune(plan.repo_path, plan.branch_action);
    if (!fetched) {
      // The text is taken now because the error is moved into the result below.
      const std::string text = errors::fmt_core_error(fetched.error());
      sink(event::StepFailed{
          .idx = 0, .kind = std::string(kFetchStep), .error = text, .suggestion = std::string(kFetchSuggestion)});
      sink(failed_event(text));
      return fail(std::move(fetched.error()));
    }
    // The full fetch failed and a narrower one was used: its error lines are logged first, then
    // the replacement command, then the output of the fetch.
    if (const auto& fb = fetched->fallback) {
      for (auto& line : non_blank_lines(fb->error)) sink(event::StepLog{.idx = 0, .line = std::move(line)});
      sink(event::StepLog{
          .idx = 0, .line = "git fetch origin " + fetch::describe_branch_spec(fetch::origin_branch_spec(fb->branch))});
    }
    for (auto& line : fetched->log) sink(event::StepLog{.idx = 0, .line = std::move(line)});
    sink(event::StepCompleted{.idx = 0});
    // The add step is number 1 after a fetch and 0 without one, so idx + 1 at the end is the
    // number of steps done: 2 or 1.
    idx = 1;
  }

  // Described after the fetch, so the command shown reflects the refs just updated. The step is
  // announced before its checks run, so a refusal appears as a started step that failed.
  sink(event::StepStarted{.idx = idx, .kind = std::string(kAddStep), .message = describe_worktree_add(plan, dest)});
  auto added = add_worktree(plan, dest);
  if (!added) {
    const std::string text = errors::fmt_core_error(added.error());
    sink(event::StepFailed{.idx = idx,
                           .kind = std::string(kAddStep),
                           .error = text,
                           .suggestion = explain_worktree_add_failure(added.error())});
    sink(failed_event(text));
    return fail(std::move(added.error()));
  }
  for (auto& line : *added) sink(event::StepLog{.idx = idx, .line = std::move(line)});
  sink(event::StepCompleted{.idx = idx});
  sink(event::Ended{{{"type", "completed"}, {"dest", text::utf8_lossy(dest.native())}, {"applied", idx + 1}}});
  logging::info(kTarget, "create_worktree completed", {{"elapsed_ms", elapsed_ms()}, {"applied_steps", idx + 1}});
  return ApplyOutcome{.dest = dest, .applied_steps = idx + 1};
}

}  // namespace worktrees
