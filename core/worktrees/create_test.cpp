/*
 * Tests worktree creation against real git repositories, then the JSON decoding of its plan. The
 * fixture prepares a clone that knows a branch only through its remote; a test builds a plan,
 * passes it to run(), and checks the result, the recorded events and the state git reports at the
 * destination. run() drops the events of the preceding call, so assertions on them concern the
 * latest run. The decoding test stands apart from the fixture and touches no repository.
 */
#include "core/worktrees/create.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace worktrees {
namespace {

namespace fs = std::filesystem;
using engine::BranchAction;
using engine::DivergenceResolution;
using nlohmann::json;

class Create : public ::testing::Test {
 protected:
  // Publishes `feature` from another clone and then fetches, so repos.clone() has `origin/feature`
  // but no local `feature`. A test that needs the local branch creates it itself.
  void SetUp() override {
    const fs::path other = repos.second_clone();
    test::git(other, {"checkout", "-q", "-b", "feature"});
    test::commit_file(other, "f.txt", "f\n", "feature");
    test::git(other, {"push", "-q", "origin", "feature"});
    test::git(repos.clone(), {"fetch", "-q"});
  }
  ApplyPlan plan(BranchAction action, bool fetch_first = false) const {
    return ApplyPlan{.repo_path = repos.clone(),
                     .repo_name = "clone",
                     .branch_action = std::move(action),
                     .fetch_first = fetch_first,
                     .worktree_root = repos.root() / "wt",
                     .worktree_alias = "one",
                     .work_root = repos.root(),
                     .divergence_resolution = std::nullopt};
  }
  // Must match worktree_root and worktree_alias in plan(): `wt` and `one`.
  fs::path dest() const { return repos.root() / "wt" / "one"; }
  // Runs the creation and keeps its events as JSON values.
  errors::Result<ApplyOutcome> run(const ApplyPlan& p) {
    events.clear();
    return create_worktree(p, [&](const StepEvent& e) { events.push_back(to_value(e)); });
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e["type"]);
    return out;
  }
  test::RemoteRepos repos;
  std::vector<json> events;
};

TEST_F(Create, ExistingRemoteBranchWithoutFetch) {
  auto out = run(plan(BranchAction::use_existing("origin/feature")));
  ASSERT_TRUE(out) << errors::fmt_core_error(out.error());
  EXPECT_EQ(out->dest, dest());
  EXPECT_EQ(out->applied_steps, 1u);
  // Four is the smallest complete sequence for one step: started, step_started, step_completed,
  // completed. The check has to stop the test here, since the lines below index from both ends.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), json({{"type", "started"}, {"dest", dest().string()}, {"step_count", 1}}));
  EXPECT_EQ(events[1], json({{"type", "step_started"},
                             {"idx", 0},
                             {"kind", "git_worktree_add"},
                             {"message", "git worktree add --end-of-options " + dest().string() + " feature"}}));
  // Whatever lies between the first two and the last two events must be a step_log. With exactly
  // four events the loop body does not run, so log lines are optional; with five, only index 2 is
  // checked.
  for (std::size_t i = 2; i + 2 < events.size(); ++i) {
    EXPECT_EQ(events[i]["type"], "step_log");
    EXPECT_EQ(events[i]["idx"], 0);
  }
  EXPECT_EQ(events[events.size() - 2], json({{"type", "step_completed"}, {"idx", 0}}));
  EXPECT_EQ(events.back(), json({{"type", "completed"}, {"dest", dest().string()}, {"applied", 1}}));
  // The plan named `origin/feature`, yet the worktree is on a local branch `feature` and not on a
  // detached HEAD, for which git would print `HEAD`.
  EXPECT_EQ(test::git(dest(), {"rev-parse", "--abbrev-ref", "HEAD"}), "feature\n");
  // Keys of every event come out in ascending byte order.
  EXPECT_EQ(events[1].dump().find("\"idx\""), 1u);
}

TEST_F(Create, FetchThenNewBranch) {
  auto out = run(plan(BranchAction::create_new("topic", "origin/feature"), true));
  ASSERT_TRUE(out) << errors::fmt_core_error(out.error());
  EXPECT_EQ(out->applied_steps, 2u);
  EXPECT_EQ(events[0]["step_count"], 2);
  EXPECT_EQ(events[1], json({{"type", "step_started"}, {"idx", 0}, {"kind", "git_fetch"},
                             {"message", "git fetch --all --prune (clone)"}}));
  // The fetch may log a varying number of lines, so the second step is looked up by type and index
  // instead of by position.
  auto second = std::find_if(events.begin(), events.end(), [](const json& e) { return e["type"] == "step_started" && e["idx"] == 1; });
  ASSERT_NE(second, events.end());
  EXPECT_EQ((*second)["message"], "git worktree add -b topic --no-track --end-of-options " + dest().string() + " origin/feature");
  EXPECT_EQ(events.back()["applied"], 2);
  EXPECT_EQ(test::git(dest(), {"rev-parse", "--abbrev-ref", "HEAD"}), "topic\n");
  // The new branch does not track its start point.
  EXPECT_EQ(test::run({"git", "-C", dest().string(), "config", "branch.topic.remote"}).exit_code, 1);
}

TEST_F(Create, FailedFetchStopsBeforeTheWorktreeStep) {
  // Points the remote at a path that holds no repository, so the fetch fails without any network.
  test::git(repos.clone(), {"remote", "set-url", "origin", (repos.root() / "gone.git").string()});
  auto out = run(plan(BranchAction::use_existing("feature"), true));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is<errors::GitFailed>());
  EXPECT_EQ(types(), (std::vector<std::string>{"started", "step_started", "step_failed", "failed"}));
  EXPECT_EQ(events[2]["kind"], "git_fetch");
  EXPECT_EQ(events[2]["suggestion"], "Verificar conectividad y credenciales del remoto.");
  EXPECT_EQ(events[2]["error"], errors::fmt_core_error(out.error()));
  EXPECT_EQ(events[3]["error"], events[2]["error"]);
  EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(Create, StepFailuresCarryTheirHint) {
  fs::create_directories(dest());
  auto exists = run(plan(BranchAction::use_existing("feature")));
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error(), errors::CoreError(errors::DestExists{.path = dest()}));
  EXPECT_EQ(events[2]["type"], "step_failed");
  EXPECT_EQ(events[2]["suggestion"], "Borra la carpeta destino o usa otro alias.");
  // fs::remove takes away only an empty directory and throws otherwise, so this also shows that
  // the refused run put nothing in it. The second half needs the path free.
  fs::remove(dest());

  // Builds a real divergence: local `feature` gets one commit, the third clone pushes a different
  // one from the same parent, and the fetch brings that to `origin/feature`. The clone returns to
  // `main` first, as git refuses a branch that is already checked out in another worktree.
  test::git(repos.clone(), {"branch", "-q", "feature", "origin/feature"});
  test::git(repos.clone(), {"checkout", "-q", "feature"});
  test::commit_file(repos.clone(), "mine.txt", "m\n", "mine");
  test::git(repos.clone(), {"checkout", "-q", "main"});
  auto pushed = repos.second_clone("third");
  test::git(pushed, {"checkout", "-q", "feature"});
  test::commit_file(pushed, "theirs.txt", "t\n", "theirs");
  test::git(pushed, {"push", "-q", "origin", "feature"});
  test::git(repos.clone(), {"fetch", "-q"});
  auto diverged = run(plan(BranchAction::use_existing("feature")));
  ASSERT_FALSE(diverged);
  EXPECT_TRUE(diverged.error().is<errors::BranchDiverged>());
  EXPECT_EQ(types(), (std::vector<std::string>{"started", "step_started", "step_failed", "failed"}));
  EXPECT_EQ(events[1]["message"], "git worktree add " + dest().string() + " feature");
  EXPECT_TRUE(events[2]["suggestion"].is_null());
  EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(Create, RefusedAliasOrNameSendsNoEvent) {
  // Covers a parent reference, a trailing dot, a trailing space, a reserved Windows device name
  // and a separator.
  for (const char* alias : {"..", "a.", "a ", "con", "a/b"}) {
    ApplyPlan p = plan(BranchAction::use_existing("feature"));
    p.worktree_alias = alias;
    auto out = run(p);
    ASSERT_FALSE(out) << alias;
    EXPECT_TRUE(out.error().is<errors::InvalidFolderName>()) << alias;
  }
  auto bad = run(plan(BranchAction::use_existing("--detach")));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<errors::CheckFailed>());
  EXPECT_TRUE(events.empty());
}

TEST(ApplyPlanJson, ObjectAndArrayForms) {
  auto object = json_strict::parse(R"({"repo_path":"/r","repo_name":"r","extra":1,
      "branch_action":{"mode":"create_new","branch":"x","base":"origin/main"},"fetch_first":true,
      "worktree_root":"/w","worktree_alias":"x","work_root":"/","divergence_resolution":"keep_local"})");
  ASSERT_TRUE(object);
  auto p = read_apply_plan(*object);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->branch_action, BranchAction::create_new("x", "origin/main"));
  EXPECT_EQ(p->divergence_resolution, DivergenceResolution::KeepLocal);

  // Seven items, so the optional eighth field is left out and stays nullopt.
  auto array = json_strict::parse(R"(["/r","r",{"mode":"use_existing","branch":"b"},false,"/w","b","/"])");
  auto a = read_apply_plan(*array);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->branch_action, BranchAction::use_existing("b"));
  EXPECT_EQ(a->divergence_resolution, std::nullopt);

  // Other required fields are missing too; the repeated key is what must be reported.
  auto twice = json_strict::parse(R"({"repo_path":"/r","repo_path":"/s"})");
  auto d = read_apply_plan(*twice);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "duplicate field `repo_path`");
  auto unknown = json_strict::parse(R"({"mode":"rename","branch":"b"})");
  EXPECT_FALSE(read_branch_action(*unknown));
}

}  // namespace
}  // namespace worktrees
