/*
 * Runs the update, the sync and the two conflict resolutions against real repositories built by
 * Scenario. Recorded collects the events of a run and its outcome, while GitStub replaces chosen
 * git calls with prepared failures or output and records the calls made. One group sends a user
 * edit through success and failure paths and looks for it afterwards; others fix the event order,
 * the commits named in the outcomes and the refusal of bad input. The resolution tests start from
 * a real stash conflict, produced by running the task itself.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/worktrees/stash_resolve.h"
#include "core/worktrees/steps.h"
#include "core/worktrees/sync.h"
#include "core/worktrees/test_scenario.h"
#include "core/worktrees/update.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace worktrees {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Scenario;
using test::Upstream;

// Collects what one run reports. The reporter's callback holds this object's address, so a
// Recorded has to stay where it was built; a copy would still append to the first one's events.
// The list is declared before the reporter that fills it.
struct Recorded {
  std::vector<json> events;
  StepReporter reporter{[this](const StepEvent& e) { events.push_back(to_value(e)); }};
  // Gives null when the run ended without an outcome.
  json outcome() const { return reporter.outcome().value_or(json()); }
  // The events without their output lines, one short text each.
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const json& e : events) {
      const std::string type = e["type"];
      // Output lines are left out because git's wording is not part of the sequences under test.
      if (type == "step_log") continue;
      std::string s = type;
      // The parts are joined in a fixed order: a step_started event with idx 0, kind git_fetch and
      // message "git fetch origin main" becomes "step_started 0 git_fetch git fetch origin main".
      // Fields an event lacks are skipped.
      if (e.contains("step_count")) s += " " + std::to_string(e["step_count"].get<int>());
      if (e.contains("idx")) s += " " + std::to_string(e["idx"].get<int>());
      if (e.contains("kind")) s += " " + e["kind"].get<std::string>();
      if (e.contains("message")) s += " " + e["message"].get<std::string>();
      // Limited to the final event; a sync outcome has no strategy and stays plain "completed".
      if (type == "completed" && e.contains("strategy")) s += " " + e["strategy"].get<std::string>();
      out.push_back(s);
    }
    return out;
  }
  bool logged(const std::string& needle) const {
    for (const json& e : events)
      if (e["type"] == "step_log" && e["line"].get<std::string>().find(needle) != std::string::npos) return true;
    return false;
  }
};

UpdateBranchPlan plan_for(const Scenario& s, UpdateStrategy strategy, std::optional<DirtyHandling> dirty) {
  return {.worktree_path = s.w(), .repo_name = "R", .branch = "main", .upstream = "origin/main",
          .strategy = strategy, .dirty = dirty};
}

// Imitates git's message for an existing index lock. The lock file itself is not created, so calls
// without a prepared reply can still work on the repository.
std::string lock_error(const Scenario& s) {
  return "fatal: Unable to create '" + (s.w() / ".git" / "index.lock").string() + "': File exists.\n";
}

// Every locked attempt of the runner (the first one and its retries) from the nth call on.
void hold_lock(test::GitStub& stub, const Scenario& s, const std::string& subcommand, int nth) {
  // With nth 2 the replies cover calls 2 to 5 of the subcommand. For "stash" this lets the push
  // through and blocks the pop and its retries.
  for (int i = 0; i < 4; ++i) stub.reply(subcommand, nth + i, 128, lock_error(s));
}

// Where HEAD has to be after the run. Start means the commit from before it; Upstream is checked
// as "HEAD has moved", without comparing the commit.
enum class Head { Start, Upstream, Any };
// One run and its expected end: how the repositories are set up, which git calls are replaced,
// which task runs, and where the edit and HEAD should be afterwards. The first word of the name
// decides which of the two tests picks the case up.
struct FailureCase {
  const char* name;
  Upstream change;
  bool local_commit;  // a commit of the clone's own, apart from the edit
  std::function<void(test::GitStub&, const Scenario&)> arrange;
  std::function<errors::Result<void>(const Scenario&, StepReporter&)> run;
  const char* outcome;
  bool in_stash;
  Head head;
};

// Every failure path of both tasks (and their success), by the task's name.
std::vector<FailureCase> failure_cases(std::string_view task) {
  using Case = FailureCase;
  // The returned function captures by value, because it is stored in the table and called after
  // these arguments are gone. The sync helper below does the same with its base.
  auto update = [](UpdateStrategy strategy, std::optional<DirtyHandling> dirty) {
    return [=](const Scenario& s, StepReporter& r) { return run_update_branch(plan_for(s, strategy, dirty), r); };
  };
  auto sync = [](std::string base) {
    return [=](const Scenario& s, StepReporter& r) {
      return run_sync_from_base({.worktree_path = s.w(), .base_branch = base, .remote = "origin"}, r);
    };
  };
  auto nothing = [](test::GitStub&, const Scenario&) {};
  const auto stash = DirtyHandling::StashAndPop;
  // A local commit and the upstream both add other.txt with different text, so the branches have
  // diverged: fast-forward is impossible, and merge and rebase conflict. SameFile changes
  // README.md, which the edit also changes; a merge without a stash then refuses to overwrite it,
  // and with a stash the pop conflicts. A rebase without a stash is refused for any changed
  // tracked file, so Apart is enough there.
  std::vector<Case> cases = {
      {"update merges", Upstream::Apart, false, nothing, update(UpdateStrategy::Merge, stash), "completed", false,
       Head::Upstream},
      {"update fast-forward impossible", Upstream::Apart, true, nothing,
       update(UpdateStrategy::FastForwardOnly, stash), "failed", false, Head::Start},
      {"update merge conflicts", Upstream::Apart, true, nothing, update(UpdateStrategy::Merge, stash), "failed",
       false, Head::Start},
      {"update rebase conflicts", Upstream::Apart, true, nothing, update(UpdateStrategy::Rebase, stash), "failed",
       false, Head::Start},
      {"update without stash, merge refused by the edit", Upstream::SameFile, false, nothing,
       update(UpdateStrategy::Merge, std::nullopt), "failed", false, Head::Start},
      {"update without stash, rebase refused", Upstream::Apart, false, nothing,
       update(UpdateStrategy::Rebase, std::nullopt), "failed", false, Head::Start},
      {"update pop conflicts", Upstream::SameFile, false, nothing, update(UpdateStrategy::Merge, stash),
       "stash_pop_conflict", true, Head::Upstream},
      {"update pop meets a held lock", Upstream::Apart, false,
       [](test::GitStub& stub, const Scenario& s) { hold_lock(stub, s, "stash", 2); },
       update(UpdateStrategy::Merge, stash), "stash_pop_conflict", true, Head::Upstream},
      {"update pull fails and its restore meets a held lock", Upstream::Apart, true,
       [](test::GitStub& stub, const Scenario& s) { hold_lock(stub, s, "stash", 2); },
       update(UpdateStrategy::FastForwardOnly, stash), "failed", true, Head::Start},
      {"sync succeeds", Upstream::Apart, false, nothing, sync("main"), "completed", false, Head::Upstream},
      {"sync fetch fails", Upstream::Apart, false, nothing, sync("origin/nope"), "failed", false, Head::Start},
      {"sync reset meets a held lock", Upstream::Apart, false,
       [](test::GitStub& stub, const Scenario& s) { hold_lock(stub, s, "reset", 1); }, sync("main"),
       "index_locked", true, Head::Start},
      {"sync reset fails", Upstream::Apart, false,
       [](test::GitStub& stub, const Scenario&) { stub.reply("reset", 1, 1, "fatal: cannot reset\n"); },
       sync("main"), "failed", false, Head::Start},
      {"sync pop conflicts", Upstream::SameFile, false, nothing, sync("main"), "stash_pop_conflict", true,
       Head::Upstream},
      {"sync pop meets a held lock", Upstream::Apart, false,
       [](test::GitStub& stub, const Scenario& s) { hold_lock(stub, s, "stash", 2); }, sync("main"),
       "index_locked", true, Head::Upstream},
      {"sync fetch fails and its restore meets a held lock", Upstream::Apart, false,
       [](test::GitStub& stub, const Scenario& s) { hold_lock(stub, s, "stash", 2); }, sync("nope"), "failed",
       true, Head::Start},
  };
  // Keeps the names that start with the task. A new case needs "update" or "sync" as its first
  // word, or neither test will run it.
  std::erase_if(cases, [&](const Case& c) { return !std::string_view(c.name).starts_with(task); });
  return cases;
}

// Afterwards the user's edit is in the working tree or in the stash the outcome names.
void expect_edit_survives(const FailureCase& c) {
  SCOPED_TRACE(c.name);
  Scenario s(c.change, true, c.local_commit);
  // Created after the scenario, so the git calls of the setup do not count towards the call
  // numbers used in arrange.
  test::GitStub stub;
  c.arrange(stub, s);
  const std::string before = test::head_of(s.w());
  Recorded rec;
  // Handled failures answer success too, so this holds for the failing cases as well; the
  // outcome's type tells them apart.
  ASSERT_TRUE(c.run(s, rec.reporter));
  const json outcome = rec.outcome();
  EXPECT_EQ(outcome["type"], c.outcome) << outcome.dump();
  // When the edit should be in the working tree, this also requires an empty stash list, so a
  // stash left behind after a good restore fails the case.
  s.expect_edit_kept(outcome, c.in_stash);
  if (c.head == Head::Start) {
    EXPECT_EQ(test::head_of(s.w()), before);
  }
  if (c.head == Head::Upstream) {
    EXPECT_NE(test::head_of(s.w()), before);
  }
}

TEST(UserEditSurvives, EveryPathOfTheUpdate) {
  for (const FailureCase& c : failure_cases("update")) expect_edit_survives(c);
}

TEST(UserEditSurvives, EveryPathOfTheSync) {
  for (const FailureCase& c : failure_cases("sync")) expect_edit_survives(c);
}

TEST(StepEvents, ExactSequences) {
  // The sync shows its stash message in the step text, while the update's step text is just "git
  // stash push -u".
  const std::string stash_msg = "step_started 0 git_stash_push git stash push -u -m \"korvane-manager-sync\"";
  struct Case {
    const char* name;
    bool edit;
    std::function<errors::Result<void>(const Scenario&, StepReporter&)> run;
    std::vector<std::string> want;
  };
  auto sync = [](const Scenario& s, StepReporter& r) {
    return run_sync_from_base({.worktree_path = s.w(), .base_branch = "origin/main", .remote = "origin"}, r);
  };
  auto update = [](UpdateStrategy strategy, std::optional<DirtyHandling> dirty) {
    return [=](const Scenario& s, StepReporter& r) { return run_update_branch(plan_for(s, strategy, dirty), r); };
  };
  // The announced count and the steps that run are checked separately. "Stash and pop with nothing
  // to stash" announces 3 but ends after step 1, and the hard reset announces 1 although stash and
  // pop was asked for.
  const Case cases[] = {
      {"sync of a clean worktree", false, sync,
       {"started 2", "step_started 0 git_fetch git fetch origin main", "step_completed 0",
        "step_started 1 git_reset_hard git reset --hard origin/main", "step_completed 1", "completed"}},
      {"sync with an edit", true, sync,
       {"started 4", stash_msg, "step_completed 0", "step_started 1 git_fetch git fetch origin main",
        "step_completed 1", "step_started 2 git_reset_hard git reset --hard origin/main", "step_completed 2",
        "step_started 3 git_stash_pop git stash pop", "step_completed 3", "completed"}},
      {"update merge without dirty handling", false, update(UpdateStrategy::Merge, std::nullopt),
       {"started 1", "step_started 0 git_pull git merge origin/main", "step_completed 0", "completed merge"}},
      {"update rebase with stash and pop", true, update(UpdateStrategy::Rebase, DirtyHandling::StashAndPop),
       {"started 3", "step_started 0 git_stash_push git stash push -u", "step_completed 0",
        "step_started 1 git_pull git rebase origin/main", "step_completed 1",
        "step_started 2 git_stash_pop git stash pop", "step_completed 2", "completed rebase"}},
      {"update stash and pop with nothing to stash", false, update(UpdateStrategy::Rebase, DirtyHandling::StashAndPop),
       {"started 3", "step_started 0 git_stash_push git stash push -u", "step_completed 0",
        "step_started 1 git_pull git rebase origin/main", "step_completed 1", "completed rebase"}},
      {"update discard then fast-forward", true, update(UpdateStrategy::FastForwardOnly, DirtyHandling::Discard),
       {"started 2", "step_started 0 git_discard_dirty git reset --hard HEAD && git clean -fd", "step_completed 0",
        "step_started 1 git_pull git merge --ff-only origin/main", "step_completed 1", "completed fast_forward_only"}},
      {"update hard reset ignores dirty handling", true,
       update(UpdateStrategy::ResetHardToRemote, DirtyHandling::StashAndPop),
       {"started 1", "step_started 0 git_reset_hard git reset --hard origin/main && git clean -fd", "step_completed 0",
        "completed reset_hard_to_remote"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The upstream changes a file apart from the edit and the clone has no commit of its own, so
    // the pulls and pops here succeed.
    Scenario s(Upstream::Apart, c.edit);
    Recorded rec;
    ASSERT_TRUE(c.run(s, rec.reporter));
    EXPECT_EQ(rec.steps(), c.want);
    // The outcome has to be the last event sent, not an extra value that listeners would miss.
    EXPECT_EQ(rec.events.back(), rec.outcome());
  }
}

TEST(SyncFromBase, OutcomesNameTheirCommits) {
  {
    Scenario s(Upstream::Apart, false);
    // A commit that exists only in the clone. The reset takes the branch off it, so pre_sync_sha
    // is what still leads back to it.
    test::git(s.w(), {"commit", "-q", "--allow-empty", "-m", "only on the branch"});
    const std::string left = test::head_of(s.w());
    Recorded rec;
    ASSERT_TRUE(run_sync_from_base({.worktree_path = s.w(), .base_branch = "main", .remote = "origin"}, rec.reporter));
    // Compares the whole object, so a stash_sha in the outcome of a clean sync would fail as well.
    EXPECT_EQ(rec.outcome(), (json{{"type", "completed"}, {"base_sha", s.upstream}, {"pre_sync_sha", left}}));
  }
  {
    Scenario s(Upstream::SameFile);
    Recorded rec;
    ASSERT_TRUE(run_sync_from_base({.worktree_path = s.w(), .base_branch = "main", .remote = "origin"}, rec.reporter));
    const json o = rec.outcome();
    EXPECT_EQ(o["pre_sync_sha"], s.start);
    EXPECT_EQ(o["post_sync_sha"], s.upstream);
    EXPECT_EQ(o["worktree_path"], s.w().string());
    // The last event is the outcome; the one before it is the failed pop step, which carries the
    // suggestion.
    EXPECT_EQ(rec.events[rec.events.size() - 2]["suggestion"],
              "Sync OK but stash pop left conflicts. Stash still saved.");
  }
  {
    // The status reports a change that the stash push finds nothing to save for.
    Scenario s(Upstream::Apart, false);
    test::GitStub stub;
    // The worktree is really clean, but the stubbed status lists an untracked file. The sync
    // therefore plans for a stash, and the real push then saves nothing.
    stub.reply("status", 0, 0, "", "?? ghost\n");
    Recorded rec;
    ASSERT_TRUE(run_sync_from_base({.worktree_path = s.w(), .base_branch = "main", .remote = "origin"}, rec.reporter));
    EXPECT_TRUE(rec.logged("nothing to stash; skipping restore"));
    // Four steps were announced on the word of the status. The run still has to complete, without
    // a pop that could take somebody else's stash.
    EXPECT_EQ(rec.steps().front(), "started 4");
    EXPECT_EQ(rec.steps().back(), "completed");
    EXPECT_TRUE(stub.calls_of("stash pop").empty());
  }
}

TEST(UpdateAndSync, RefuseBadNamesAndIncompleteWorktreesBeforeGitRuns) {
  Scenario s(Upstream::None, false);
  test::GitStub stub;
  // Two names start with a dash and would reach git as options; the third contains "..", which git
  // does not allow in a ref name.
  for (const char* upstream : {"--upload-pack=x", "origin/..", "-x"}) {
    Recorded rec;
    auto plan = plan_for(s, UpdateStrategy::Merge, std::nullopt);
    plan.upstream = upstream;
    auto r = run_update_branch(plan, rec.reporter);
    ASSERT_FALSE(r) << upstream;
    EXPECT_TRUE(r.error().is<errors::CheckFailed>()) << upstream;
  }
  // The first pair has the bad remote and the second the bad base, so each argument is shown to be
  // checked on its own.
  for (auto [base, remote] : {std::pair{"main", "-o"}, std::pair{"--exec=x", "origin"}}) {
    Recorded rec;
    auto r = run_sync_from_base({.worktree_path = s.w(), .base_branch = base, .remote = remote}, rec.reporter);
    ASSERT_FALSE(r) << base << remote;
    // The refusal comes before the first event, so a listener does not see a run that started.
    EXPECT_TRUE(rec.events.empty());
  }
  // The stub has been in place through both loops, so this covers the refused runs together.
  EXPECT_TRUE(stub.calls_of("fetch").empty());
  EXPECT_TRUE(stub.calls_of("merge").empty());

  // A half-initialised worktree: the update fails, the sync reports it; nothing runs.
  test::git(s.w(), {"worktree", "add", "-q", (s.repos.root() / "half").string()});
  const fs::path admin = s.w() / ".git" / "worktrees" / "half";
  // Taking away the index and writing the "initializing" lock reproduces a worktree whose creation
  // was cut short.
  fs::remove(admin / "index");
  test::write_file(admin / "locked", "initializing\n");
  auto plan = plan_for(s, UpdateStrategy::Merge, std::nullopt);
  plan.worktree_path = s.repos.root() / "half";
  // Shared by both runs below. The refused update sends no events, so the list compared at the end
  // holds the sync's single outcome.
  Recorded rec;
  auto r = run_update_branch(plan, rec.reporter);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<errors::WorktreeIncomplete>());
  ASSERT_TRUE(run_sync_from_base({.worktree_path = plan.worktree_path, .base_branch = "main", .remote = "origin"},
                                 rec.reporter));
  EXPECT_EQ(rec.events, (std::vector<json>{{{"type", "worktree_incomplete"}, {"worktree_path", plan.worktree_path.string()}}}));
}

// A sync whose stash restore conflicted, ready for its resolution.
struct ConflictedSync {
  // Built before the constructor body runs the sync in it. SameFile makes the upstream and the
  // edit change README.md differently, which is what makes the restore conflict.
  Scenario s{Upstream::SameFile};
  SyncConflictContext ctx;
  ConflictedSync() {
    Recorded rec;
    // EXPECT is used because the fatal ASSERT macros contain a return with a value-like expression
    // that a constructor does not accept.
    EXPECT_TRUE(run_sync_from_base({.worktree_path = s.w(), .base_branch = "main", .remote = "origin"}, rec.reporter));
    const json o = rec.outcome();
    EXPECT_EQ(o["type"], "stash_pop_conflict");
    // Filled by position: the commit before the sync, the one after it, then the stash.
    ctx = {o["pre_sync_sha"], o["post_sync_sha"], o["stash_sha"]};
  }
};

TEST(SyncStashConflict, KeepAndRevertTakeOnlyTheTasksStashThenItIsGone) {
  for (auto resolution : {args::SyncResolution::KeepBase, args::SyncResolution::RevertToPrevious}) {
    // With two newer entries on top, the task's stash is no longer the first in the list, so a
    // resolution that took the top entry would be caught.
    for (int newer : {0, 2}) {
      const bool keep = resolution == args::SyncResolution::KeepBase;
      SCOPED_TRACE(std::string(keep ? "keep_base" : "revert_to_previous") + " newer=" + std::to_string(newer));
      ConflictedSync c;
      const fs::path w = c.s.w();
      std::vector<std::string> others;
      for (int i = 0; i < newer; ++i) {
        // Newer entries made by hand (a conflicted index cannot be stashed).
        const std::string later = "later" + std::to_string(i);
        // commit-tree builds a commit from HEAD's tree without touching the index or the files,
        // and "stash store" then puts it on the stash list.
        others.push_back(test::trimmed(test::git(w, {"commit-tree", "HEAD^{tree}", "-m", later})));
        test::git(w, {"stash", "store", "-m", later, others.back()});
      }
      ASSERT_TRUE(resolve_sync_stash_conflict(w, resolution, c.ctx));
      // Keeping the base leaves HEAD on the fetched commit with the upstream's README.md and no
      // notes.txt. Reverting goes back to the old commit and brings back both halves of the edit,
      // the tracked change and the untracked file.
      EXPECT_EQ(test::head_of(w), keep ? c.ctx.post_sync_sha : c.ctx.pre_sync_sha);
      EXPECT_EQ(test::read_file(w / "README.md"), keep ? "theirs\n" : test::kMine);
      EXPECT_EQ(fs::exists(w / "notes.txt"), !keep);
      EXPECT_FALSE(c.s.stash_listed(c.ctx.stash_sha));
      for (const std::string& o : others) EXPECT_TRUE(c.s.stash_listed(o));
      // A repeated request has to fail with the missing stash's id, not fall back on one of the
      // newer entries.
      auto again = resolve_sync_stash_conflict(w, resolution, c.ctx);
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), errors::CoreError(errors::StashGone{.stash_sha = c.ctx.stash_sha}));
    }
  }
}

TEST(SyncStashConflict, RefusesIdsAndAMovedHead) {
  ConflictedSync c;
  const fs::path w = c.s.w();
  // Each refused context is a copy of the good one with one change, so the refusal can be traced
  // to that change.
  auto with = [&](auto change) {
    SyncConflictContext ctx = c.ctx;
    change(ctx);
    return ctx;
  };
  // In order: an id cut to 12 characters, a revision expression instead of an id, a full-length id
  // that names no commit here, and two real commits in swapped places.
  const SyncConflictContext refused[] = {
      with([](SyncConflictContext& x) { x.pre_sync_sha = x.pre_sync_sha.substr(0, 12); }),
      with([](SyncConflictContext& x) { x.post_sync_sha = "HEAD~1"; }),
      with([](SyncConflictContext& x) { x.pre_sync_sha = std::string(40, 'a'); }),
      with([](SyncConflictContext& x) { std::swap(x.pre_sync_sha, x.post_sync_sha); }),  // HEAD is not at "post"
  };
  for (const SyncConflictContext& ctx : refused) {
    auto r = resolve_sync_stash_conflict(w, args::SyncResolution::KeepBase, ctx);
    ASSERT_FALSE(r) << ctx.pre_sync_sha << " " << ctx.post_sync_sha;
    EXPECT_TRUE(r.error().is<errors::CheckFailed>()) << errors::fmt_core_error(r.error());
  }
  // A refusal must leave things resolvable: the stash is still listed and HEAD has not moved.
  EXPECT_TRUE(c.s.stash_listed(c.ctx.stash_sha));
  EXPECT_EQ(test::head_of(w), c.ctx.post_sync_sha);

  // The object has its keys in another order and an unknown "x"; the array goes by position. Both
  // have to read as a, b, c for the commit before, the commit after and the stash.
  auto object = json_strict::parse(R"({"stash_sha":"c","pre_sync_sha":"a","post_sync_sha":"b","x":1})");
  auto array = json_strict::parse(R"(["a","b","c"])");
  for (const auto* node : {&*object, &*array}) {
    auto read = read_sync_conflict_context(*node);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->pre_sync_sha + read->post_sync_sha + read->stash_sha, "abc");
  }
  // Without stash_sha the context is refused instead of being read with an empty id.
  EXPECT_FALSE(read_sync_conflict_context(*json_strict::parse(R"({"pre_sync_sha":"a","post_sync_sha":"b"})")));
}

TEST(StashPopConflict, KeepRunsNothingRevertRestoresTheEditOnTheOldCommit) {
  // Produces the conflict with a real update and copies the ids from its outcome, so the tests
  // also prove that the outcome holds what a resolution needs.
  auto conflicted = [](Scenario& s) {
    Recorded rec;
    EXPECT_TRUE(run_update_branch(plan_for(s, UpdateStrategy::Merge, DirtyHandling::StashAndPop), rec.reporter));
    const json o = rec.outcome();
    EXPECT_EQ(o["type"], "stash_pop_conflict");
    EXPECT_EQ(o["pre_update_sha"], s.start);
    EXPECT_EQ(o["post_update_sha"], s.upstream);
    return StashPopConflict{.keep = false, .pre_update_sha = o["pre_update_sha"],
                            .post_update_sha = o["post_update_sha"], .stash_sha = o["stash_sha"]};
  };
  {
    Scenario s(Upstream::SameFile);
    StashPopConflict c = conflicted(s);
    // Installed after the conflict was produced, so the empty call list below speaks for the
    // resolution alone.
    test::GitStub stub;
    c.keep = true;
    ASSERT_TRUE(resolve_stash_pop_conflict(s.w(), c));
    EXPECT_TRUE(stub.calls().empty());
    EXPECT_TRUE(s.stash_listed(*c.stash_sha));
  }
  {
    Scenario s(Upstream::SameFile);
    StashPopConflict c = conflicted(s);
    ASSERT_TRUE(resolve_stash_pop_conflict(s.w(), c));
    EXPECT_EQ(test::head_of(s.w()), s.start);
    // The empty object is used just for failure messages. Besides both files, the check wants an
    // empty stash list, so the revert must also have dropped the stash.
    s.expect_edit_kept(json::object(), false);
    auto again = resolve_stash_pop_conflict(s.w(), c);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is<errors::StashGone>());
  }
  {
    Scenario s(Upstream::SameFile);
    StashPopConflict c = conflicted(s);
    // Three single changes: no stash id, an old commit that is not an id, and an expected current
    // commit that HEAD is not at.
    for (auto change : std::vector<std::function<void(StashPopConflict&)>>{
             [](StashPopConflict& x) { x.stash_sha.reset(); },
             [](StashPopConflict& x) { x.pre_update_sha = "not-a-commit"; },
             [](StashPopConflict& x) { x.post_update_sha = x.pre_update_sha; }}) {
      StashPopConflict bad = c;
      change(bad);
      auto r = resolve_stash_pop_conflict(s.w(), bad);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is<errors::CheckFailed>()) << errors::fmt_core_error(r.error());
    }
    EXPECT_TRUE(s.stash_listed(*c.stash_sha));
    EXPECT_EQ(test::head_of(s.w()), s.upstream);
  }
}

TEST(UpdateBranchPlan, ReadsTheDirtyHandlingByName) {
  auto read = [](const std::string& dirty) {
    // The dirty value is inserted as raw JSON, which is why the calls below pass the names with
    // their quotes and null without.
    auto node = json_strict::parse(R"({"worktree_path":"/w","repo_name":"r","branch":"b","upstream":"origin/b",)"
                                   R"("strategy":"merge","dirty":)" + dirty + "}");
    EXPECT_TRUE(node) << dirty;
    return read_update_branch_plan(*node);
  };
  EXPECT_EQ(read(R"("stash_and_pop")")->dirty, DirtyHandling::StashAndPop);
  EXPECT_EQ(read(R"("discard")")->dirty, DirtyHandling::Discard);
  EXPECT_EQ(read("null")->dirty, std::nullopt);
  // Names are case-sensitive, and the message lists the accepted ones in the order of the name
  // table.
  EXPECT_EQ(read(R"("Discard")").error().message, "unknown variant `Discard`, expected `stash_and_pop` or `discard`");
  EXPECT_NE(read("3").error().message.find("invalid type"), std::string::npos);
}

}  // namespace
}  // namespace worktrees
