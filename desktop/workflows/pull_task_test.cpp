// The workflow pull task through the real command table: its events in order, the summary counts,
// the outcome and the remembered strategy.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include "core/state/storage.h"
#include "core/workflows/manifest.h"
#include "desktop/workflows/task_test_bench.h"
#include "tests/support/git_fixtures.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using test::WorkflowTaskBench;

// A new commit on origin's main of repository i, pushed from a second clone.
std::string push_base(WorkflowTaskBench& b, int i) {
  // Working in another clone leaves the bench's own repository unaware of the commit until the
  // pull fetches it. The returned id is what the tests expect as to_sha.
  const fs::path other = b.repos[static_cast<std::size_t>(i)]->second_clone("other");
  const std::string sha = test::commit_file(other, "base.txt", "base\n", "base");
  test::git(other, {"push", "-q", "origin", "main"});
  return sha;
}

// Each repository is set up for a different result: r0 is one commit behind, r1 is left alone, r2
// gets a blank base and r3 a detached HEAD.
TEST(WorkflowPullTask, EventsInOrderTheSummaryAndTheOutcome) {
  WorkflowTaskBench b(4);
  workflows::WorkflowManifest m = b.make_workflow("wf", {0, 1, 2, 3});
  m.repos[2].base_branch = "  ";
  // Changing m alone has no effect on the task, which loads the manifest from disk by its slug.
  ASSERT_TRUE(workflows::write_workflow_manifest(b.folder("wf"), m).has_value());
  // Read before the run, as the pull moves this HEAD. r0 has no commits of its own, so even the
  // merge strategy fast-forwards and to_sha is the pushed commit itself, not a merge commit.
  const std::string pre = test::head_of(b.folder("wf") / "r0");
  const std::string pushed = push_base(b, 0);
  test::git(b.folder("wf") / "r3", {"checkout", "-q", "--detach"});

  // The strategy in its one-key object form.
  const auto done = b.run("start_workflow_pull_task", {{"slug", "wf"}, {"strategy", {{"merge", nullptr}}}, {"repoNames", {"r1"}}});
  ASSERT_EQ(done["status"], "completed") << done.dump();
  EXPECT_EQ(b.statuses(done), (std::vector<std::string>{"queued", "running", "completed"}));
  EXPECT_EQ(done["op"], "pull");
  // The request names only r1, yet all four repositories are pulled: the list is carried on the
  // task and does not select what is pulled.
  EXPECT_EQ(done["repo_names"], json({"r1"}));
  EXPECT_FALSE(done["cancellable"].get<bool>());

  const auto events = b.events(done);
  std::vector<std::string> seen;
  for (const json& e : events) {
    const std::string type = e["type"];
    if (type == "repo_log") continue;  // git's own lines, between a repository's start and end
    seen.push_back(e.contains("repo") ? type + " " + e["repo"].get<std::string>() : type);
  }
  // r2 and r3 have no repo_started because the blank base and the detached HEAD are found by the
  // checks that run before that event is sent.
  EXPECT_EQ(seen, (std::vector<std::string>{"started", "repo_started r0", "repo_completed r0", "repo_started r1",
                                            "repo_completed r1", "repo_completed r2", "repo_completed r3",
                                            "completed"}));
  EXPECT_EQ(events.front(), (json{{"type", "started"}, {"slug", "wf"}, {"repo_count", 4}, {"strategy", "merge"}}));
  // Only three of the four repositories are counted: r3 falls under attention, while r2's no_base
  // counts nowhere.
  EXPECT_EQ(events.back(), (json{{"type", "completed"}, {"updated", 1}, {"up_to_date", 1}, {"attention", 1}}));

  const json& outcome = done["outcome"];
  EXPECT_EQ(outcome["strategy"], "merge");
  ASSERT_EQ(outcome["repos"].size(), 4u);
  const json& r0 = outcome["repos"][0];
  EXPECT_EQ(r0, (json{{"repo", "r0"},
                      {"dir", "r0"},
                      {"worktree_path", (b.folder("wf") / "r0").string()},
                      {"main_repo_path", b.repo(0).string()},
                      {"result", {{"kind", "updated"}, {"from_sha", pre}, {"to_sha", pushed}}}}));
  EXPECT_EQ(outcome["repos"][1]["result"], (json{{"kind", "up_to_date"}}));
  EXPECT_EQ(outcome["repos"][2]["result"], (json{{"kind", "no_base"}}));
  EXPECT_EQ(outcome["repos"][3]["result"], (json{{"kind", "branch_mismatch"}, {"expected", "wf-3"}, {"actual", ""}}));
  // Each repo_completed carries the outcome's result object.
  std::size_t i = 0;
  for (const json& e : events)
    if (e["type"] == "repo_completed") {
      // Matching by position works because events and outcome both follow the manifest's order; i
      // moves on only at a repo_completed.
      EXPECT_EQ(e["result"], outcome["repos"][i++]["result"]);
    }
  // Without this count the loop would also pass if no repo_completed had been sent.
  EXPECT_EQ(i, 4u);

  // On the wire every object of an event and of the outcome has its keys in ascending byte order.
  const std::vector<std::string> texts = test::task_payload_texts(b.h, done["id"]);
  // Compared as raw text, since parsed objects would be equal whatever the order of their keys.
  EXPECT_EQ(texts.front(), R"({"repo_count":4,"slug":"wf","strategy":"merge","type":"started"})");
  // up_to_date stands before updated because the two first differ at the third byte, where the
  // underscore (0x5F) sorts below d (0x64).
  EXPECT_EQ(texts.back(), R"({"attention":1,"type":"completed","up_to_date":1,"updated":1})");
  // Paths go through dump so that they are quoted and escaped just as in the payload.
  const std::string r0_text = R"({"dir":"r0","main_repo_path":)" + json(b.repo(0).string()).dump() +
                              R"(,"repo":"r0","result":{"from_sha":")" + pre + R"(","kind":"updated","to_sha":")" +
                              pushed + R"("},"worktree_path":)" + json((b.folder("wf") / "r0").string()).dump() + "}";
  // Searched for rather than indexed, because the number of git log lines sent before it is not
  // fixed.
  EXPECT_NE(std::find(texts.begin(), texts.end(), R"({"repo":"r0","result":{"from_sha":")" + pre +
                                                      R"(","kind":"updated","to_sha":")" + pushed +
                                                      R"("},"type":"repo_completed"})"),
            texts.end());
  const std::string task = b.h.call("get_task", json{{"taskId", done["id"]}}).json;
  EXPECT_NE(task.find(R"("outcome":{"repos":[)" + r0_text + ","), std::string::npos) << task;
  // The two closing braces belong to the outcome and to the task, so this also requires the
  // outcome to be the task's last member.
  EXPECT_TRUE(task.ends_with(R"(],"strategy":"merge"}})")) << task;
}

TEST(WorkflowPullTask, TheStrategyIsWrittenOnlyWhenItChanges) {
  WorkflowTaskBench b(1);
  b.make_workflow("wf", {0});
  // Reads the file on each call, so it sees what was really stored and not a value held in memory.
  const auto revision = [&] { return state::read_state_file(b.state_file).value().revision; };
  // Taken after make_workflow, so that writes made while setting up do not count towards the
  // expected start + 1.
  const std::uint64_t start = revision();
  const json args = {{"slug", "wf"}, {"strategy", "fast_forward_only"}, {"repoNames", json::array()}};
  ASSERT_EQ(b.run("start_workflow_pull_task", args)["status"], "completed");
  const auto first = state::read_state_file(b.state_file).value();
  EXPECT_EQ(first.workflows.last_pull_strategy, "fast_forward_only");
  EXPECT_EQ(first.revision, start + 1);
  const std::string written = test::read_file(b.state_file);
  ASSERT_EQ(b.run("start_workflow_pull_task", args)["status"], "completed");
  // The whole file is compared: a second write that stored the same strategy but raised the
  // revision would show up here.
  EXPECT_EQ(test::read_file(b.state_file), written);
}

TEST(WorkflowPullTask, AnEmptyWorkflowCompletesAndAnUnknownOneFailsWithoutEvents) {
  WorkflowTaskBench b(1);
  workflows::WorkflowManifest m = b.make_workflow("wf", {0});
  // The folder and manifest stay and only the list is emptied, so the slug still resolves and the
  // task runs a loop with no turns.
  m.repos.clear();
  ASSERT_TRUE(workflows::write_workflow_manifest(b.folder("wf"), m).has_value());
  const auto done = b.run("start_workflow_pull_task", {{"slug", "wf"}, {"strategy", "reset_hard"}, {"repoNames", json::array()}});
  ASSERT_EQ(done["status"], "completed");
  EXPECT_EQ(done["outcome"], (json{{"strategy", "reset_hard"}, {"repos", json::array()}}));
  // Comparing the full list also shows that nothing is sent between started and completed when
  // there are no repositories.
  EXPECT_EQ(b.events(done), (std::vector<json>{{{"type", "started"}, {"slug", "wf"}, {"repo_count", 0}, {"strategy", "reset_hard"}},
                                               {{"type", "completed"}, {"updated", 0}, {"up_to_date", 0}, {"attention", 0}}}));

  // The slug is resolved before the task sends started, so this failure leaves an error on the
  // task and no events at all.
  const auto failed = b.run("start_workflow_pull_task", {{"slug", "nope"}, {"strategy", "merge"}, {"repoNames", json::array()}});
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["error"], (json{{"code", "workflow_not_found"}, {"slug", "nope"}}));
  EXPECT_TRUE(b.events(failed).empty());
  // An unknown strategy, or an object form that carries a value, is refused before any task.
  EXPECT_FALSE(b.h.call("start_workflow_pull_task", R"({"slug": "wf", "strategy": "rebase", "repoNames": []})").ok);
  EXPECT_FALSE(b.h.call("start_workflow_pull_task", R"({"slug": "wf", "strategy": {"merge": 1}, "repoNames": []})").ok);
}

// The same road through the built headless runner: one start line, the events, the task's end.
TEST(WorkflowPullTask, ThroughTheHeadlessRunner) {
  WorkflowTaskBench b(1);
  b.make_workflow("wf", {0});
  const std::string pushed = push_base(b, 0);
  // An uncommitted edit together with a commit to fetch takes the run past the up-to-date exit and
  // through the integration. The edit is to README.md and the pushed commit touches base.txt, so
  // the two do not conflict.
  test::write_file(b.folder("wf") / "r0" / "README.md", "mine\n");
  const json request = {{"id", "p"}, {"cmd", "start_workflow_pull_task"},
                        {"args", {{"slug", "wf"}, {"strategy", "fast_forward_only"}, {"repoNames", {"r0"}}}}};
  const auto run = test::run({KORVANE_BINARY_DIR "/desktop/korvane-invoke"}, {}, request.dump() + "\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::istringstream lines(run.out);
  json answer, end;
  std::vector<std::string> types;
  for (std::string line; std::getline(lines, line);) {
    // parse throws on anything that is not JSON, so the test also requires each line of the
    // runner's standard output to be a JSON value.
    const json j = json::parse(line);
    // The answer is the line with an id; the others are told apart by their event name. A
    // task-event wraps the pull event in a second payload, and end is overwritten by each
    // task-update, so the last state remains.
    if (j.contains("id")) answer = j;
    else if (j["event"] == "task-event") types.push_back(j["payload"]["payload"]["type"]);
    else if (j["event"] == "task-update") end = j["payload"];
  }
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  // The command answers before the pull has run, so the end of the work is seen only in a later
  // task-update.
  EXPECT_EQ(answer["ok"]["status"], "queued");
  EXPECT_EQ(end["status"], "completed") << end.dump();
  EXPECT_EQ(end["outcome"]["repos"][0]["result"]["to_sha"], pushed);
  EXPECT_EQ(types.front(), "started");
  EXPECT_EQ(types.back(), "completed");
  // The fast-forward has arrived and the user's edit is still in the worktree.
  EXPECT_EQ(test::read_file(b.folder("wf") / "r0" / "README.md"), "mine\n");
}

}  // namespace
