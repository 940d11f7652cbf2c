/*
 * Moves a worktree to the tip of its remote base branch while carrying uncommitted changes across:
 * stash them, fetch, reset hard, pop. Problems found before the first step are returned as errors
 * with no event sent. A step that fails is told through the reporter's end event, and the function
 * then returns success, so callers must read the outcome to know how the sync went. The stash is
 * followed by its id, and end events name it while it is still saved.
 */
#include "core/worktrees/sync.h"

#include "core/engine/case_twins.h"
#include "core/engine/git_args.h"
#include "core/engine/git_exec.h"
#include "core/engine/git_ops.h"
#include "core/engine/repo.h"
#include "core/engine/stash.h"
#include "core/listing/inspect.h"
#include "core/logging.h"
#include "core/text/unicode.h"

namespace worktrees {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kTarget = "korvane_core::worktrees::sync";

// Null both when the error is not an index lock and when the lock's path is unknown.
json lock_path_value(const errors::CoreError& e) {
  const auto* locked = e.get<errors::GitIndexLocked>();
  return locked && locked->lock_path ? json(*locked->lock_path) : json(nullptr);
}

// The end events name what the user needs to recover: the commit before the sync and the stash
// that still holds the changes.
void name_recovery(json& event, const std::string& pre, const std::optional<std::string>& kept_stash) {
  event["pre_sync_sha"] = pre;
  if (kept_stash) event["stash_sha"] = *kept_stash;
}

}  // namespace

errors::Result<void> run_sync_from_base(const SyncRequest& request, StepReporter& reporter) {
  const fs::path& w = request.worktree_path;
  const std::string& r = request.remote;
  const std::string wt_text = text::utf8_lossy(w.native());
  // Ends before any step and without a started event; the worktree is not touched.
  if (listing::is_half_initialized(w)) {
    reporter.end({{"type", "worktree_incomplete"}, {"worktree_path", wt_text}});
    return {};
  }
  const std::string b = engine::strip_remote_prefix(request.base_branch, r);
  // With remote origin and branch main this is origin/main, which the reset uses, while the fetch
  // is given the bare branch name.
  const std::string u = r + "/" + b;
  auto fetch_args = engine::git_args::Builder{"fetch"}.remote(r).ref(b, "rama base").build();
  if (!fetch_args) return errors::fail(std::move(fetch_args.error()));
  // Both names are checked before the stash step, so a bad one leaves the worktree as it was.
  if (auto ok = engine::git_args::check_ref_name(u, "upstream"); !ok) return errors::fail(std::move(ok.error()));

  auto pre_head = engine::git_ops::rev_parse_head(w);
  if (!pre_head) return errors::fail(std::move(pre_head.error()));
  // Taken before anything changes; it is the commit a user goes back to.
  const std::string pre = *pre_head;
  auto local = engine::git_ops::has_local_changes(w);
  if (!local) return errors::fail(std::move(local.error()));

  // Sends two events: the step's failure, then the task's end. `kept` must be empty once the stash
  // has been popped back, or the end would name a stash that is gone.
  auto failed = [&](std::size_t idx, std::string_view kind, const errors::CoreError& e, std::string suggestion,
                    const std::optional<std::string>& kept) {
    reporter.failed(idx, kind, e, std::move(suggestion));
    json end = {{"type", "failed"}, {"error", error_text(e)}};
    name_recovery(end, pre, kept);
    reporter.end(std::move(end));
  };
  // Shared by the stash, reset and pop steps. It sends no step_failed: the step just stays without
  // a completion.
  auto index_locked = [&](const errors::CoreError& e, const std::optional<std::string>& kept) {
    json end = {{"type", "index_locked"}, {"lock_path", lock_path_value(e)}};
    name_recovery(end, pre, kept);
    if (kept) logging::warn(kTarget, "sync_from_base: index locked in " + w.string() + "; stash " + *kept + " kept");
    reporter.end(std::move(end));
  };

  std::optional<std::string> stash;
  // Number of the fetch step: 1 when a stash step comes before it, otherwise 0. The reset is f +
  // 1.
  std::size_t f = 0;
  if (*local) {
    reporter.started(4);
    reporter.step_started(0, "git_stash_push", "git stash push -u -m \"" + std::string(kSyncStashMessage) + "\"");
    engine::stash::TrackedPush push = engine::stash::push_tracked(w, kSyncStashMessage);
    // A push can fail and still leave a stash saved; push.kept then carries its id into the end
    // event.
    if (!push.pushed) {
      if (push.pushed.error().is<errors::GitIndexLocked>()) {
        index_locked(push.pushed.error(), push.kept);
      } else {
        if (push.kept) reporter.log(0, "stash " + *push.kept + " kept");
        failed(0, "git_stash_push", push.pushed.error(), "Could not stash uncommitted changes. State untouched.",
               push.kept);
      }
      return {};
    }
    for (const std::string& line : push.pushed->lines) reporter.log(0, line);
    // May be empty although there were local changes. The pop step is then skipped, so fewer steps
    // run than the four announced.
    stash = push.pushed->created_stash;
    if (stash) logging::info(kTarget, "sync_from_base saved stash " + *stash + " in " + w.string());
    else reporter.log(0, "nothing to stash; skipping restore");
    reporter.completed(0);
    f = 1;
  } else {
    reporter.started(2);
  }

  reporter.step_started(f, "git_fetch", "git fetch " + r + " " + b);
  (void)engine::case_twins::pack_remote_refs(w);
  // The remote refs are packed before and after the fetch with the results ignored, so a failed
  // packing cannot stop the sync. The fetch result is looked at only after the second one.
  auto fetched = reporter.run_logged(w, *fetch_args, f);
  (void)engine::case_twins::pack_remote_refs(w);
  if (!fetched) {
    // True only if there was a stash and popping it back failed. After a successful restore the
    // end event carries no stash_sha.
    const bool kept = stash && !restore_stash(reporter, w, f, *stash, "sync_from_base");
    failed(f, "git_fetch", fetched.error(), "Could not fetch " + r + "/" + b + ". Verify the remote and branch exist.",
           kept ? stash : std::nullopt);
    return {};
  }
  reporter.completed(f);

  reporter.step_started(f + 1, "git_reset_hard", "git reset --hard " + u);
  // Commits only on the branch survive the reset only in the reflog: the log names where it was.
  logging::info(kTarget, "sync_from_base resets " + w.string() + " from " + pre + " to " + u);
  // The reset runs only after a successful fetch, with the local changes already in the stash,
  // since --hard would discard them.
  if (auto reset = reporter.run_logged(w, {"reset", "--hard", u}, f + 1); !reset) {
    // No restore is tried, because a pop needs the same locked index; the stash stays saved and
    // the end event names it.
    if (reset.error().is<errors::GitIndexLocked>()) {
      index_locked(reset.error(), stash);
      return {};
    }
    // As after a failed fetch, the changes go back onto the old commit, and the stash is named
    // only if that did not work.
    const bool kept = stash && !restore_stash(reporter, w, f + 1, *stash, "sync_from_base");
    failed(f + 1, "git_reset_hard", reset.error(), "Could not reset to " + u + ". Verify the upstream exists.",
           kept ? stash : std::nullopt);
    return {};
  }
  reporter.completed(f + 1);

  if (stash) {
    // The fixed 3 holds because a stash exists only on the four-step path, where the fetch was 1
    // and the reset 2.
    reporter.step_started(3, "git_stash_pop", "git stash pop");
    auto popped = engine::stash::pop_entry(w, *stash);
    if (!popped) {
      if (popped.error().is<errors::GitIndexLocked>()) {
        index_locked(popped.error(), stash);
        return {};
      }
      logging::warn(kTarget, "sync_from_base: stash pop failed in " + w.string() + "; stash " + *stash + " kept");
      // Read after the reset, so it is the new base commit. Resolving the conflict later requires
      // HEAD to be still there.
      auto post = engine::git_ops::rev_parse_head(w);
      if (!post) return errors::fail(std::move(post.error()));
      // Uses the reporter directly instead of the `failed` helper, because this end has its own
      // type and carries the three ids that read_sync_conflict_context reads.
      reporter.failed(3, "git_stash_pop", popped.error(), "Sync OK but stash pop left conflicts. Stash still saved.");
      reporter.end({{"type", "stash_pop_conflict"},
                    {"worktree_path", wt_text},
                    {"pre_sync_sha", pre},
                    {"post_sync_sha", *post},
                    {"stash_sha", *stash}});
      return {};
    }
    for (const std::string& line : *popped) reporter.log(3, line);
    reporter.completed(3);
  }

  // Read from the worktree, so base_sha is the commit the reset really reached. No stash is named,
  // as none of this sync's is left.
  auto head = engine::git_ops::rev_parse_head(w);
  if (!head) return errors::fail(std::move(head.error()));
  reporter.end({{"type", "completed"}, {"base_sha", *head}, {"pre_sync_sha", pre}});
  return {};
}

}  // namespace worktrees
