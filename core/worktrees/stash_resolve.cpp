/*
 * Settles a conflicted stash restore by resetting the worktree to one of two recorded commits and
 * then dropping or popping the stash. Both resolutions first pass check_conflict_state, which also
 * finds the stash's current reference, and then follow one order: clean the stash's untracked
 * files, reset hard, run the stash command. The first error ends the resolution, so after a failed
 * reset the stash has been neither dropped nor popped.
 */
#include "core/worktrees/stash_resolve.h"

#include "core/engine/git_exec.h"
#include "core/engine/stash.h"
#include "core/json/fields.h"
#include "core/text/unicode.h"
#include "core/worktrees/steps.h"

namespace worktrees {

namespace fs = std::filesystem;
namespace js = json_strict;
namespace git_exec = engine::git_exec;

namespace {

// The id comes from the caller and may hold any bytes, so it is made valid UTF-8 before it enters
// the message.
errors::CoreError not_an_id(std::string_view label, std::string_view id) {
  return errors::CheckFailed{.label = std::string(label), .detail = "not a full object id: " + text::utf8_lossy(id)};
}

// The reference is built from the stash's position in the list, which shifts when other stashes
// come or go. It is looked up again for each resolution and used right away.
struct Target {
  std::string stash_ref;
};

// The checks both resolutions share, in order: full ids, the stash still listed (stash_gone),
// the commits known, HEAD where the task left it. Answers the stash's reference.
errors::Result<Target> check_conflict_state(const fs::path& w, std::string_view pre, std::string_view post,
                                            std::string_view stash) {
  for (auto [label, id] : {std::pair{"pre", pre}, std::pair{"post", post}, std::pair{"stash", stash}})
    if (!full_hex_id(id)) return errors::fail(not_an_id(label, id));
  // Two layers: an error means the position could not be found out, an empty value that the stash
  // is no longer listed.
  auto position = engine::stash::position(w, stash);
  if (!position) return errors::fail(std::move(position.error()));
  if (!*position) return errors::fail(errors::StashGone{.stash_sha = std::string(stash)});
  if (auto ok = check_commit_id(w, "pre", pre); !ok) return errors::fail(std::move(ok.error()));
  if (auto ok = check_commit_id(w, "post", post); !ok) return errors::fail(std::move(ok.error()));
  // A commit made since the conflict would be dropped from the branch by the hard reset, so a
  // moved HEAD refuses the resolution.
  if (auto ok = check_head_at(w, post); !ok) return errors::fail(std::move(ok.error()));
  return Target{engine::stash::ref(**position)};
}

}  // namespace

js::Decoded<SyncConflictContext> read_sync_conflict_context(const js::Node& node) {
  SyncConflictContext ctx;
  // The order of these entries is also the order of the array form.
  const js::Field fields[] = {js::field("pre_sync_sha", true, ctx.pre_sync_sha, js::read_string),
                              js::field("post_sync_sha", true, ctx.post_sync_sha, js::read_string), js::field("stash_sha", true, ctx.stash_sha, js::read_string)};
  if (auto r = js::read_record(node, "struct SyncConflictContext", fields, {.allow_array_form = true}); !r)
    return std::unexpected(std::move(r.error()));
  return ctx;
}

errors::Result<void> resolve_sync_stash_conflict(const fs::path& w, args::SyncResolution resolution,
                                                 const SyncConflictContext& ctx) {
  auto target = check_conflict_state(w, ctx.pre_sync_sha, ctx.post_sync_sha, ctx.stash_sha);
  if (!target) return errors::fail(std::move(target.error()));
  // A hard reset leaves untracked files in place, and a pop refuses to overwrite them, so they go
  // first.
  if (auto ok = engine::stash::clean_untracked(w, ctx.stash_sha); !ok) return ok;
  const bool keep = resolution == args::SyncResolution::KeepBase;
  // KeepBase resets to post_sync_sha and drops the stash; otherwise the reset goes to pre_sync_sha
  // and the stash is popped there.
  if (auto ok = git_exec::run_git_checked(w, {"reset", "--hard", keep ? ctx.post_sync_sha : ctx.pre_sync_sha}); !ok)
    return ok;
  return git_exec::run_git_checked(w, {"stash", keep ? "drop" : "pop", target->stash_ref});
}

errors::Result<void> resolve_stash_pop_conflict(const fs::path& w, const StashPopConflict& c) {
  // Returns before the ids are looked at, so keeping works even when they are missing.
  if (c.keep) return {};
  if (!c.stash_sha || !c.post_update_sha)
    return errors::fail(errors::CheckFailed{
        .label = c.stash_sha ? "postUpdateSha" : "stashSha",
        .detail = "the update's stash and resulting commit are needed to revert it"});
  auto target = check_conflict_state(w, c.pre_update_sha, *c.post_update_sha, *c.stash_sha);
  if (!target) return errors::fail(std::move(target.error()));
  if (auto ok = engine::stash::clean_untracked(w, *c.stash_sha); !ok) return ok;
  if (auto ok = git_exec::run_git_checked(w, {"reset", "--hard", c.pre_update_sha}); !ok) return ok;
  return git_exec::run_git_checked(w, {"stash", "pop", target->stash_ref});
}

}  // namespace worktrees
