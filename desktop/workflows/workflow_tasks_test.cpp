/*
 * Exercises the workflow task commands from argument reading to finished task. The first tests
 * turn arguments into a task kind and check refusals, the queued state, lock waits and lock order;
 * the later ones run create, add, recreate and retry against real clones with the fake Tralvex. A
 * command can fail in two places: refused at the call, so that no task exists, or accepted and
 * ending as a failed task whose error sits in its snapshot. Tests that need a task to stand still
 * take its workflow or repository lock themselves, start it, and then let go. Results are read
 * from the task snapshot, the published events, the manifest, the state file and the clones' git
 * configuration.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "core/workflows/manifest.h"
#include "desktop/host/command_table.h"
#include "desktop/host/dispatch.h"
#include "desktop/host/locks.h"
#include "desktop/workflows/task_frame.h"
#include "desktop/workflows/task_kinds.h"
#include "desktop/workflows/task_test_bench.h"
#include "tests/support/git_fixtures.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::WorkflowTaskBench;

// Passes each command's arguments through the command table and then to workflow_task_kind, the
// way a call would, but starts no task, so the paths are plain text that need not exist.
TEST(WorkflowTaskFrame, EachCommandReadsItsArgumentsIntoTheKind) {
  app::ensure_commands_registered();
  // The two repositories cover both a plan without dir and one with an explicit null, and both the
  // create and the move_existing mode. Their names must come out in plan order as the kind's
  // repo_names, here a and c.
  const json plan = WorkflowTaskBench::create_plan(
      "wf", json::array({{{"repo_name", "a"}, {"main_repo_path", "/r/a"}, {"mode", WorkflowTaskBench::create_new("b")}},
                         {{"repo_name", "c"}, {"main_repo_path", "/r/c"}, {"dir", nullptr},
                          {"mode", {{"mode", "move_existing"}, {"current_path", "/w"}, {"branch", "x"}}}}}));
  struct Case {
    std::string command;
    json args;
    json kind;  // op, slug, repo_names, branch_repo_paths, all_branches, cleaned_estimate
    bool cancellable = false;
  };
  const std::vector<std::string> two = {"a", "b"};
  // The kind column is positional, in the order given at Case::kind. Branch paths are filled only
  // for remove_repo, all_branches only for remove, and cleaned_estimate and cancellable only for
  // clean, so a field that leaks into another command's kind fails its row.
  const Case cases[] = {
      {"start_workflow_create_task", {{"plan", plan}}, {"create", "wf", {"a", "c"}, json::array(), false, false}},
      {"start_workflow_add_repo_task", {{"slug", "s"}, {"repoPlan", plan["repos"][0]}},
       {"add_repo", "s", {"a"}, json::array(), false, false}},
      {"start_workflow_recreate_task", {{"slug", "s"}, {"repoName", "a"}},
       {"recreate", "s", {"a"}, json::array(), false, false}},
      {"start_workflow_retry_task", {{"slug", "s"}, {"repoNames", two}}, {"retry", "s", two, json::array(), false, false}},
      {"start_workflow_remove_repo_task",
       {{"slug", "s"}, {"repoName", "a"}, {"deleteBranch", true}, {"force", false}, {"branchRepoPaths", {"/r/a"}}},
       {"remove_repo", "s", {"a"}, {"/r/a"}, false, false}},
      {"start_workflow_remove_task",
       {{"slug", "s"}, {"force", true}, {"deleteBranches", true}, {"deleteSessions", false}, {"repoNames", two},
        {"branchRepoPaths", json::array()}, {"allBranches", true}},
       {"remove", "s", two, json::array(), true, false}},
      {"start_workflow_pull_task", {{"slug", "s"}, {"strategy", "merge"}, {"repoNames", two}},
       {"pull", "s", two, json::array(), false, false}},
      {"start_workflow_clean_task", {{"slug", "s"}, {"repoNames", two}, {"force", false}},
       {"clean", "s", two, json::array(), false, true},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const app::CommandSpec* entry = app::find_command(c.command);
    ASSERT_NE(entry, nullptr);
    // The parsed arguments stay in a local because read_args receives a pointer to them.
    auto node = json_strict::from_value(c.args);
    ASSERT_TRUE(node.has_value());
    auto args = app::read_args(c.command, entry->args, {.object = &*node});
    ASSERT_TRUE(args.has_value()) << args.error();
    auto kind = app::workflow_tasks::workflow_task_kind(c.command, *args);
    ASSERT_TRUE(kind.has_value());
    EXPECT_EQ(tasks::op_name(kind->op), c.kind[0].get<std::string>());
    EXPECT_EQ(kind->slug, c.kind[1]);
    EXPECT_EQ(json(kind->repo_names), c.kind[2]);
    EXPECT_EQ(json(kind->branch_repo_paths), c.kind[3]);
    EXPECT_EQ(kind->all_branches, c.kind[4]);
    EXPECT_EQ(kind->cleaned_estimate, c.kind[5]);
    EXPECT_EQ(app::workflow_tasks::is_cancellable(kind->op), c.cancellable);
    // Every argument is required: without the last one the call is refused before any task.
    json fewer = c.args;
    // The json alias keeps its keys sorted, so the last key is the last by name, not the last
    // written above: strategy for the pull command, plan for create and slug for the other six.
    const std::string last = std::prev(fewer.end()).key();
    fewer.erase(last);
    auto less_node = json_strict::from_value(fewer);
    EXPECT_FALSE(app::read_args(c.command, entry->args, {.object = &*less_node}).has_value());
  }
  // An ordinary command yields no kind even with empty arguments, since there is nothing to read
  // for it.
  EXPECT_EQ(app::workflow_tasks::workflow_task_kind("list_tasks", {}), std::nullopt);
}

TEST(WorkflowTaskFrame, RefusedArgumentsCreateNoTaskAndTheSnapshotListsTheKindInOrder) {
  test::CommandHarness h;
  // A plan array shorter than eight values, an unknown mode, a missing flag.
  EXPECT_FALSE(h.call("start_workflow_create_task", R"({"plan": ["n", "s"]})").ok);
  EXPECT_FALSE(h.call("start_workflow_add_repo_task",
                      R"({"slug": "s", "repoPlan": {"repo_name": "a", "main_repo_path": "/a", "mode": {"mode": "clone"}}})")
                   .ok);
  EXPECT_FALSE(h.call("start_workflow_remove_task", R"({"slug": "s", "force": true})").ok);
  // Has to run before the accepted call below, which does add a task; an empty list here shows
  // that none of the three refusals left one behind.
  EXPECT_TRUE(h.ok("list_tasks", json::object()).empty());

  // No workflow "nope" exists, yet the call is accepted: the arguments are well formed, and the
  // slug is looked up only once the task exists.
  const auto snap = h.ok("start_workflow_remove_repo_task",
                         R"({"slug": "nope", "repoName": "a", "deleteBranch": false, "force": false,
                             "branchRepoPaths": ["/elsewhere"]})");
  // The snapshot is held with auto on purpose: copying it into the json alias would sort the keys
  // by name, putting all_branches before kind, and the order under test would be lost.
  std::vector<std::string> keys;
  for (const auto& [k, v] : snap.items()) keys.push_back(k);
  const auto kind = std::ranges::find(keys, "kind");
  ASSERT_NE(kind, keys.end());
  // Compares the seven keys from "kind" onwards; whatever stands before or after them is not
  // checked.
  EXPECT_EQ(std::vector<std::string>(kind, kind + 7),
            (std::vector<std::string>{"kind", "op", "slug", "repo_names", "branch_repo_paths", "all_branches",
                                      "cleaned_estimate"}));
  EXPECT_EQ(snap["kind"], "workflow");
  EXPECT_EQ(snap["status"], "queued");
  EXPECT_EQ(snap["branch_repo_paths"].dump(), R"(["/elsewhere"])");
  // The accepted task may still be pending here, so it is waited for before the harness goes out
  // of scope.
  h.wait_for_tasks();
}

// The workflow is looked up before the task counts as running. A failed lookup therefore leaves
// started_at_ms null and publishes no "running" update.
TEST(WorkflowTaskFrame, AResolveFailureGoesFromQueuedToFailed) {
  WorkflowTaskBench b(1);
  const auto done = b.run("start_workflow_retry_task", {{"slug", "nope"}, {"repoNames", {"r0"}}});
  EXPECT_EQ(done["status"], "failed");
  EXPECT_EQ(done["error"], (json{{"code", "workflow_not_found"}, {"slug", "nope"}}));
  EXPECT_EQ(done["started_at_ms"], nullptr);
  EXPECT_EQ(b.statuses(done), (std::vector<std::string>{"queued", "failed"}));
  // A slug that would climb out of the workflows folder is refused as invalid instead of being
  // looked up and reported as not found.
  const auto bad = b.run("start_workflow_recreate_task", {{"slug", "../x"}, {"repoName", "r0"}});
  EXPECT_EQ(bad["error"]["code"], "workflow_slug_invalid");
}

TEST(WorkflowTaskFrame, ASecondTaskOnOneSlugWaitsForTheFirst) {
  WorkflowTaskBench b(1);
  b.make_workflow("wf", {0});
  // Holding the workflow's own lock keeps both tasks queued for as long as the test needs, so the
  // two status checks below do not depend on timing. If try_lock failed, nothing would hold the
  // tasks back, hence the assertion.
  auto held = b.h.app().state<app::WorkflowLocks>()->lock_for("wf")->try_lock();
  ASSERT_TRUE(held.owns());
  const auto first = b.h.ok("start_workflow_recreate_task", {{"slug", "wf"}, {"repoName", "r0"}});
  const auto second = b.h.ok("start_workflow_retry_task", {{"slug", "wf"}, {"repoNames", json::array()}});
  EXPECT_EQ(first["status"], "queued");
  EXPECT_EQ(second["status"], "queued");
  held.unlock();
  b.h.wait_for_tasks();
  // The second runs only after the first's end was published.
  std::vector<std::pair<std::uint64_t, std::string>> updates;
  // Keeps the updates of both tasks in one list in the order they were published, because the
  // comparison is between the tasks and not within one of them.
  for (const auto& [name, payload] : b.h.events()) {
    if (name != "task-update") continue;
    const auto v = json::parse(payload);
    updates.emplace_back(v["id"], v["status"]);
  }
  // Gives the position of the first matching update, or updates.size() when there is none. With
  // queued, queued, running, completed for the first task and then running, completed for the
  // second, the positions compared are 3 and 4 out of 6.
  const auto at = [&](const json& task, const std::string& status) {
    return std::ranges::find(updates, std::pair<std::uint64_t, std::string>(task["id"], status)) - updates.begin();
  };
  EXPECT_LT(at(first, "completed"), at(second, "running"));
  // Needed beside the check above: a "running" that was never published would be given position
  // updates.size() and pass as later than anything.
  EXPECT_LT(at(second, "running"), static_cast<std::ptrdiff_t>(updates.size()));
}

// Tasks that share clones must take their locks in the same order, or each could hold one and wait
// for the other. The five spellings name four places: "b/.." is the folder itself, while "a/." and
// the link are both a, which is listed once. A path that does not exist stays in the list.
TEST(WorkflowTaskFrame, RepositoriesAreLockedOnceInOneOrder) {
  test::TempDir d;
  fs::create_directories(d / "b");
  fs::create_directories(d / "a");
  fs::create_directory_symlink(d / "a", d / "link-to-a");
  const fs::path a = fs::canonical(d / "a"), b = fs::canonical(d / "b");
  EXPECT_EQ(app::workflow_tasks::lock_order({d / "b", d / "a" / ".", d / "link-to-a", d / "b" / "..", d / "missing"}),
            (std::vector<fs::path>{fs::canonical(d.path()), a, b, d / "missing"}));
}

// These failures come back from the call itself and not from a failed task, which the empty task
// list at the end confirms.
TEST(WorkflowCreateTask, RefusalsBeforeATaskExists) {
  WorkflowTaskBench b(1);
  const json plan = WorkflowTaskBench::create_plan("wf", {b.repo_plan(0, WorkflowTaskBench::create_new("f"))});
  {
    // Hides the fake's folder for this block only; the next call needs it again to look up the
    // type.
    test::NoTralvex none;
    const auto e = b.h.error("start_workflow_create_task", {{"plan", plan}});
    EXPECT_EQ(e["code"], "tralvex_unavailable");
  }
  EXPECT_EQ(b.h.error("start_workflow_create_task",
                      {{"plan", WorkflowTaskBench::create_plan("wf", json::array(), "other")}}),
            (json{{"code", "workflow_type_not_found"}, {"type_id", "other"}}));
  // Overwrites the settings with a default state, which has no work root. The type in the plan is
  // valid this time, so the missing root is what gets reported.
  ASSERT_TRUE(state::write_state_file(b.state_file, state::AppState{}).has_value());
  EXPECT_EQ(b.h.error("start_workflow_create_task", {{"plan", plan}}),
            (json{{"code", "io"}, {"context", "create workflow"}, {"cause", "work root no configurado"}}));
  EXPECT_TRUE(b.h.ok("list_tasks", json::object()).empty());
}

TEST(WorkflowCreateTask, CreatesFromTheTypeRecordsNewBranchesAndRemembersTheWorkflow) {
  WorkflowTaskBench b(2);
  test::git(b.repo(1), {"branch", "existing"});
  auto st = state::read_state_file(b.state_file).value();
  // Puts "wf" second and the revision at 7, so the end of the test can tell moving an entry from
  // adding it twice: the order must become wf, other and the revision 8, meaning one write.
  st.workflows.order = {"other", "wf"};
  st.revision = 7;
  ASSERT_TRUE(state::write_state_file(b.state_file, st).has_value());
  const json use_existing = {{"mode", "create"},
                             {"branch_action", {{"mode", "use_existing"}, {"branch", "existing"}}},
                             {"fetch_first", false}};
  // Two entries of one clone (spelled two ways) take one lock; both new branches are recorded.
  json second_of_r0 = b.repo_plan(0, WorkflowTaskBench::create_new("g", "main"), "r0-bis");
  second_of_r0["repo_name"] = "r0-bis";
  // The added "/." makes the path differ as text from the first entry's while naming the same
  // clone.
  second_of_r0["main_repo_path"] = (b.repo(0) / ".").string();
  const json plan = WorkflowTaskBench::create_plan(
      "wf", {b.repo_plan(0, WorkflowTaskBench::create_new("f")), second_of_r0, b.repo_plan(1, use_existing)});
  const auto done = b.run("start_workflow_create_task", {{"plan", plan}});
  ASSERT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(b.statuses(done), (std::vector<std::string>{"queued", "running", "completed"}));
  const json& m = done["outcome"];
  // The plan sends "x" for both type_name and context, so these values can only come from the
  // type's own record.
  EXPECT_EQ(m["type_name"], "Funcionalidad");
  EXPECT_EQ(m["context"], "pagos");
  EXPECT_EQ(m["created_by"], std::string(workflows::kCreatedBy));
  EXPECT_EQ(m["status"], "ready");
  EXPECT_TRUE(fs::is_regular_file(b.folder("wf") / "workflow.json"));
  EXPECT_EQ(b.events(done).back(), (json{{"type", "completed"}, {"tralvex_pending", false}}));
  EXPECT_EQ(b.base_of(0, "f"), "main");
  EXPECT_EQ(b.base_of(0, "g"), "main");
  // No base is recorded for a branch that was there before; reading the missing key gives empty
  // text.
  EXPECT_EQ(b.base_of(1, "existing"), "");

  const auto after = state::read_state_file(b.state_file).value();
  EXPECT_EQ(after.workflows.order, (std::vector<std::string>{"wf", "other"}));
  EXPECT_EQ(after.workflows.last_type_id, "feature");
  EXPECT_EQ(after.revision, 8u);
}

TEST(WorkflowCreateTask, AFailedCreationLeavesTheSettingsAloneAndAMissingFileStartsAtOne) {
  WorkflowTaskBench b(1);
  test::git(b.repo(0), {"branch", "taken"});
  // The whole file is compared as text, so even a write that changed nothing but the revision
  // would show.
  const std::string before = test::read_file(b.state_file);
  const auto failed = b.run("start_workflow_create_task",
                            {{"plan", WorkflowTaskBench::create_plan("wf", {b.repo_plan(0, WorkflowTaskBench::create_new("taken"))})}});
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(test::read_file(b.state_file), before);
  EXPECT_EQ(b.base_of(0, "taken"), "");

  // The settings file goes while the task waits for its repository: the update starts afresh.
  auto held = b.h.app().state<app::RepoLocks>()->lock_for(b.repo(0))->try_lock();
  const auto snap = b.h.ok("start_workflow_create_task",
                           {{"plan", WorkflowTaskBench::create_plan("wf", {b.repo_plan(0, WorkflowTaskBench::create_new("f"))})}});
  fs::remove(b.state_file);
  held.unlock();
  const auto done = test::task_when_done(b.h, snap["id"]);
  ASSERT_EQ(done["status"], "completed") << done.dump();
  const auto after = state::read_state_file(b.state_file).value();
  EXPECT_EQ(after.workflows.order, (std::vector<std::string>{"wf"}));
  // With no file to read, the revision counts from zero, so the first write gives 1 and the order
  // holds this workflow alone.
  EXPECT_EQ(after.revision, 1u);
}

// Each round starts two creations that name r0 and r1 in opposite orders. Locks taken in plan
// order could leave each task holding one clone and waiting for the other. The round number in
// slugs and branches keeps the names from colliding, and waiting inside the loop limits the
// contest to one pair at a time.
TEST(WorkflowCreateTask, SlowCreationsSharingClonesInOppositeOrdersAlwaysFinish) {
  WorkflowTaskBench b(2);
  for (int round = 0; round < 20; ++round) {
    const std::string n = std::to_string(round);
    const auto one = b.h.ok("start_workflow_create_task",
                            {{"plan", WorkflowTaskBench::create_plan(
                                          "a" + n, {b.repo_plan(0, WorkflowTaskBench::create_new("a" + n)),
                                                    b.repo_plan(1, WorkflowTaskBench::create_new("a" + n))})}});
    const auto other = b.h.ok("start_workflow_create_task",
                              {{"plan", WorkflowTaskBench::create_plan(
                                            "b" + n, {b.repo_plan(1, WorkflowTaskBench::create_new("b" + n)),
                                                      b.repo_plan(0, WorkflowTaskBench::create_new("b" + n))})}});
    b.h.wait_for_tasks();
    EXPECT_EQ(test::task_when_done(b.h, one["id"])["status"], "completed");
    EXPECT_EQ(test::task_when_done(b.h, other["id"])["status"], "completed");
  }
}

TEST(WorkflowRepoTasks, AddRecordsTheBaseOfANewBranchOnly) {
  WorkflowTaskBench b(3);
  b.make_workflow("wf", {0});
  const auto added = b.run("start_workflow_add_repo_task",
                           {{"slug", "wf"}, {"repoPlan", b.repo_plan(1, WorkflowTaskBench::create_new("nuevo"))}});
  ASSERT_EQ(added["status"], "completed") << added.dump();
  EXPECT_EQ(added["outcome"]["repos"].size(), 2u);
  EXPECT_EQ(b.base_of(1, "nuevo"), "main");

  const fs::path away = b.root / "away";
  // Makes a worktree on branch mv with plain git, outside any workflow. The task only moves it in
  // and does not create the branch, so no base may be recorded for it.
  test::git(b.repo(2), {"worktree", "add", "-q", "-b", "mv", away.string()});
  const auto moved = b.run("start_workflow_add_repo_task",
                           {{"slug", "wf"},
                            {"repoPlan", b.repo_plan(2, {{"mode", "move_existing"}, {"current_path", away.string()},
                                                         {"branch", "mv"}})}});
  ASSERT_EQ(moved["status"], "completed") << moved.dump();
  EXPECT_EQ(b.base_of(2, "mv"), "");

  const auto missing = b.run("start_workflow_add_repo_task",
                             {{"slug", "nope"}, {"repoPlan", b.repo_plan(1, WorkflowTaskBench::create_new("x"))}});
  EXPECT_EQ(missing["error"], (json{{"code", "workflow_not_found"}, {"slug", "nope"}}));
  EXPECT_EQ(b.statuses(missing), (std::vector<std::string>{"queued", "failed"}));
}

TEST(WorkflowRepoTasks, RecreateRebuildsAKnownRepositoryAndRefusesAnUnknownOne) {
  WorkflowTaskBench b(1);
  b.make_workflow("wf", {0});
  // Removes only the worktree; the manifest still lists r0 and the branch wf-0 remains, which is
  // what recreate has to work from.
  test::git(b.repo(0), {"worktree", "remove", "--force", (b.folder("wf") / "r0").string()});
  const auto done = b.run("start_workflow_recreate_task", {{"slug", "wf"}, {"repoName", "r0"}});
  ASSERT_EQ(done["status"], "completed") << done.dump();
  // A linked worktree has a .git file where a clone has a folder; either is accepted.
  EXPECT_TRUE(fs::is_directory(b.folder("wf") / "r0" / ".git") || fs::is_regular_file(b.folder("wf") / "r0" / ".git"));
  EXPECT_EQ(b.base_of(0, "wf-0"), "main");

  // Repository names are matched with case, so "R0" is not r0. The workflow itself is found, so
  // the error is about the manifest's content and not workflow_not_found.
  const auto unknown = b.run("start_workflow_recreate_task", {{"slug", "wf"}, {"repoName", "R0"}});
  EXPECT_EQ(unknown["status"], "failed");
  EXPECT_EQ(unknown["error"], (json{{"code", "io"},
                                    {"context", "recrear worktree R0"},
                                    {"cause", "el repo 'R0' no esta en el manifest del workflow"}}));
}

TEST(WorkflowRepoTasks, RetryOfAReadyWorkflowOnlyReports) {
  WorkflowTaskBench b(1);
  auto m = b.make_workflow("wf", {0});
  // Set up only after make_workflow, which needs the real git. From here the stub records each git
  // call, and the list must still be empty after both retries.
  test::GitStub git;
  // "elsewhere" is not in the workflow. The names go into the snapshot as sent, and an unknown one
  // does not fail a workflow that has nothing left to do.
  const auto done = b.run("start_workflow_retry_task", {{"slug", "wf"}, {"repoNames", {"r0", "elsewhere"}}});
  ASSERT_EQ(done["status"], "completed");
  EXPECT_EQ(done["repo_names"], json::array({"r0", "elsewhere"}));
  EXPECT_EQ(done["outcome"]["slug"], "wf");
  EXPECT_EQ(b.events(done), (std::vector<json>{{{"type", "completed"}, {"tralvex_pending", false}}}));

  // Clears one registration flag in the manifest while its status stays ready: the retry still
  // completes, but now reports tralvex_pending.
  m.tralvex.root_registered = false;
  ASSERT_TRUE(workflows::write_workflow_manifest(b.folder("wf"), m).has_value());
  const auto pending = b.run("start_workflow_retry_task", {{"slug", "wf"}, {"repoNames", json::array()}});
  EXPECT_EQ(b.events(pending), (std::vector<json>{{{"type", "completed"}, {"tralvex_pending", true}}}));
  EXPECT_TRUE(git.calls().empty());
}

TEST(WorkflowRepoTasks, RetryFinishesAnInterruptedCreation) {
  WorkflowTaskBench b(2);
  auto m = b.make_workflow("wf", {0, 1});
  // Imitates a creation that stopped halfway: r1 has lost its worktree, the status goes back to
  // Creating and the Tralvex record is emptied. The status is essential, since a ready workflow is
  // only reported on, as in the test above.
  test::git(b.repo(1), {"worktree", "remove", "--force", (b.folder("wf") / "r1").string()});
  m.status = workflows::WorkflowStatus::Creating;
  m.tralvex = {};
  ASSERT_TRUE(workflows::write_workflow_manifest(b.folder("wf"), m).has_value());
  const auto done = b.run("start_workflow_retry_task", {{"slug", "wf"}, {"repoNames", {"r1"}}});
  ASSERT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(done["outcome"]["status"], "ready");
  // Reads the manifest back from disk, because the outcome alone would not show that the new
  // status was saved.
  EXPECT_EQ(workflows::read_workflow_manifest(b.folder("wf")).value().status, workflows::WorkflowStatus::Ready);
  EXPECT_TRUE(fs::exists(b.folder("wf") / "r1" / ".git"));
  EXPECT_EQ(b.base_of(0, "wf-0"), "main");
  EXPECT_EQ(b.base_of(1, "wf-1"), "main");
}

}  // namespace
