// The reads over one workflow's worktrees through the real command table: a repository's status
// (and the status gate it shares with the worktree status), the dirty summary and the clean estimate.
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/workflows/manifest.h"
#include "desktop/workflows/task_test_bench.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/slow_status_git.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered = nlohmann::ordered_json;
using test::WorkflowTaskBench;

// Lists the keys in the order they appear, which lets a test fix the order as well as the set.
std::vector<std::string> keys_of(const ordered& o) {
  std::vector<std::string> out;
  for (const auto& [k, v] : o.items()) out.push_back(k);
  return out;
}

// Parses the raw reply text into an ordered value, so the key order sent by the command survives
// for the comparison.
ordered ordered_answer(test::CommandHarness& h, std::string_view command, const json& args) {
  const app::Reply r = h.call(command, args);
  EXPECT_TRUE(r.ok) << r.json;
  return ordered::parse(r.json);
}

// Reads, edits and writes back the manifest of "wf", the one slug it works on. It lets a test
// change what the manifest claims while the worktrees on disk stay as they are.
void rewrite_manifest(WorkflowTaskBench& b, const std::function<void(workflows::WorkflowManifest&)>& edit) {
  auto m = workflows::read_workflow_manifest(b.folder("wf")).value();
  edit(m);
  ASSERT_TRUE(workflows::write_workflow_manifest(b.folder("wf"), m).has_value());
}

TEST(WorkflowRepoStatusCommand, TheWorktreeInfoOrNull) {
  WorkflowTaskBench b(2);
  b.make_workflow("wf", {0, 1});
  const fs::path w0 = b.folder("wf") / "r0";
  // README.md is tracked and becomes the one modified file; new.txt is never added and becomes the
  // one untracked file. Nothing is staged.
  test::write_file(w0 / "README.md", "changed\n");
  test::write_file(w0 / "new.txt", "n");
  const auto status = [&](const std::string& dir) { return b.h.call("get_workflow_repo_status_cmd", {{"slug", "wf"}, {"dir", dir}}); };

  const ordered info = ordered_answer(b.h, "get_workflow_repo_status_cmd", {{"slug", "wf"}, {"dir", "r0"}});
  EXPECT_EQ(keys_of(info), (std::vector<std::string>{"repo_name", "repo_path", "alias", "path", "is_main", "branch",
                                                     "upstream_full", "upstream_short", "upstream_inferred", "ahead",
                                                     "behind", "dirty", "last_commit", "half_initialized"}));
  EXPECT_EQ(info["repo_name"], "r0");
  // The path of the main clone, not of the worktree, which is in `path`.
  EXPECT_EQ(info["repo_path"], b.repo(0).string());
  EXPECT_EQ(info["branch"], "wf-0");
  EXPECT_EQ(info["is_main"], false);
  // The counts are those the worktree status command gives for the folder.
  const json wt = b.h.ok("get_worktree_status_cmd", {{"repoName", "r0"}, {"worktreePath", w0.string()}});
  // Converted to plain json, so the values are compared without regard to key order.
  EXPECT_EQ(json(info["dirty"]), wt["dirty"]);
  EXPECT_EQ(json(info["ahead"]), wt["ahead"]);
  EXPECT_EQ(json(info["behind"]), wt["behind"]);
  EXPECT_EQ(json(info["dirty"]), (json{{"modified", 1}, {"staged", 0}, {"untracked", 1}}));

  // The main clone spelled another way still owns the worktree.
  rewrite_manifest(b, [&](workflows::WorkflowManifest& m) { m.repos[0].main_repo_path = b.repo(0) / "." / ""; });
  EXPECT_EQ(ordered_answer(b.h, "get_workflow_repo_status_cmd", {{"slug", "wf"}, {"dir", "r0"}})["path"], info["path"]);

  // An unknown `dir` in an existing workflow is null, while an unknown workflow is an error.
  EXPECT_EQ(status("nope").json, "null");
  EXPECT_EQ(b.h.error("get_workflow_repo_status_cmd", {{"slug", "gone"}, {"dir", "r0"}}),
            (json{{"code", "workflow_not_found"}, {"slug", "gone"}}));
  // A plain folder left where a worktree was: not a worktree of the clone.
  test::git(b.repo(1), {"worktree", "remove", "--force", (b.folder("wf") / "r1").string()});
  // Git no longer lists r1 as a worktree, so the folder alone must not earn a status. Removing the
  // folder as well gives the same null.
  fs::create_directories(b.folder("wf") / "r1");
  EXPECT_EQ(status("r1").json, "null");
  fs::remove_all(b.folder("wf") / "r1");
  EXPECT_EQ(status("r1").json, "null");
  // The worktree r0 is still on disk here, but the clone the manifest names is not, and that too
  // is null.
  rewrite_manifest(b, [&](workflows::WorkflowManifest& m) { m.repos[0].main_repo_path = b.dir / "no-clone"; });
  EXPECT_EQ(status("r0").json, "null");
}

// Workflow repository statuses and worktree statuses share four permits, served in arrival order.
TEST(WorkflowRepoStatusCommand, SlowSharesTheFourPermitsOfTheWorktreeStatusInArrivalOrder) {
  // Six workflow worktrees and four extra ones of repository 0 make ten different folders, so no
  // request repeats another.
  WorkflowTaskBench b(6);
  b.make_workflow("wf", {0, 1, 2, 3, 4, 5});
  std::vector<fs::path> extra;
  for (int i = 0; i < 4; ++i) {
    extra.push_back(b.dir / ("extra" + std::to_string(i)));
    test::git(b.repo(0), {"worktree", "add", "-q", "-b", "x" + std::to_string(i), extra.back().string()});
  }
  test::SlowStatusGit git("1");
  std::vector<std::future<app::Reply>> calls;
  std::vector<std::string> order;
  for (int i = 0; i < 10; ++i) {
    // Three workflow statuses, then two worktree statuses, twice over. Calls 0 to 2 take r0 to r2
    // and 5 to 7 take r3 to r5 (7 - 2 = 5); calls 3 and 4 take extras 0 and 1, and 8 and 9 take
    // extras 2 and 3 (9 - 6 = 3).
    if (i % 5 < 3) {
      const int r = i < 5 ? i : i - 2;
      calls.push_back(b.h.start("get_workflow_repo_status_cmd", {{"slug", "wf"}, {"dir", "r" + std::to_string(r)}}));
      order.push_back((b.folder("wf") / ("r" + std::to_string(r))).string());
    } else {
      const fs::path& w = extra[static_cast<std::size_t>(i < 5 ? i - 3 : i - 6)];
      calls.push_back(b.h.start("get_worktree_status_cmd", {{"repoName", "r0"}, {"worktreePath", w.string()}}));
      order.push_back(fs::canonical(w).string());
    }
    // The pause lets each request reach the gate before the next one starts; without it the
    // arrival order would be left to the threads.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  for (auto& c : calls) {
    const app::Reply r = c.get();
    // A null would mean that no worktree was found, and the call would then prove nothing about
    // the gate.
    EXPECT_TRUE(r.ok && r.json != "null") << r.json;
  }
  // Requests of both kinds start in the order they came, so neither kind overtakes the other.
  EXPECT_EQ(git.started(), order);
  // Exactly 4: the limit is reached and never exceeded. Two separate gates would let more run at
  // once.
  EXPECT_EQ(git.max_overlap(), 4);
}

TEST(WorkflowDirtySummaryCommand, CountsPerWorktreeAndTheDocuments) {
  WorkflowTaskBench b(2);
  b.make_workflow("wf", {0, 1});
  const fs::path w0 = b.folder("wf") / "r0";
  test::write_file(w0 / "staged.txt", "s");
  test::git(w0, {"add", "staged.txt"});
  test::write_file(w0 / "README.md", "changed\n");
  // Three files in a new folder count as 3 untracked, not as one folder.
  for (const char* f : {"a", "b", "c"}) test::write_file(w0 / "newdir" / f, f);
  // The row of a deleted worktree stays in the summary, with null counts, so it cannot be mistaken
  // for a worktree without changes.
  fs::remove_all(b.folder("wf") / "r1");
  const fs::path docs = b.folder("wf") / "docs";
  test::write_file(docs / "plan.md", "p");
  test::write_file(docs / "notes.md", "n");
  test::write_file(docs / "diagrams" / "flow.txt", "f");

  const ordered got = ordered_answer(b.h, "get_workflow_dirty_summary_cmd", {{"slug", "wf"}});
  // Comparing the dumped text makes the key order part of the check. `docs_files` is 3 because
  // files in subfolders count too.
  EXPECT_EQ(got.dump(), ordered({{"repos",
                                  {{{"repo_name", "r0"}, {"dir", "r0"}, {"branch", "wf-0"}, {"created", true},
                                    {"dirty", {{"modified", 1}, {"staged", 1}, {"untracked", 3}}},
                                    {"worktree_missing", false}},
                                   {{"repo_name", "r1"}, {"dir", "r1"}, {"branch", "wf-1"}, {"created", true},
                                    {"dirty", nullptr}, {"worktree_missing", true}}}},
                                 {"docs_files", 3}})
                            .dump());
  fs::remove_all(docs);
  EXPECT_EQ(ordered_answer(b.h, "get_workflow_dirty_summary_cmd", {{"slug", "wf"}})["docs_files"], 0);
  EXPECT_EQ(b.h.error("get_workflow_dirty_summary_cmd", {{"slug", "Bad Slug"}})["code"], "workflow_slug_invalid");
}

TEST(WorkflowCleanEstimateCommand, LeavesOutLocalExcludesAndCountsAFailingWorktreeAsZero) {
  WorkflowTaskBench b(3);
  b.make_workflow("wf", {0, 1, 2});
  // Both worktrees get the same ignored folder of 5 + 3 = 8 bytes. It is reported as one entry,
  // dist itself, not as two files.
  for (int i : {0, 1}) {
    const fs::path w = b.folder("wf") / ("r" + std::to_string(i));
    test::commit_file(w, ".gitignore", "dist/\n", "ignore");
    test::write_file(w / "dist/a.js", "12345");
    test::write_file(w / "dist/b.js", "678");
  }
  // Linked worktrees share the exclude file of their main clone, so git ignores mine.tmp in r0. A
  // file ignored only by this local list is left out of the estimate: its 10 bytes do not appear
  // in the total.
  test::write_file(b.repo(0) / ".git/info/exclude", "*.tmp\n");
  test::write_file(b.folder("wf") / "r0" / "mine.tmp", "local only");
  // r1 still holds its 8 bytes, but git cannot work there once .git points nowhere. It gets zeros,
  // as does the deleted r2, and r0 is still counted, so the total is 8.
  test::write_file(b.folder("wf") / "r1" / ".git", "gitdir: /nowhere\n");
  fs::remove_all(b.folder("wf") / "r2");

  const ordered got = ordered_answer(b.h, "estimate_workflow_clean_cmd", {{"slug", "wf"}});
  EXPECT_EQ(got.dump(), ordered({{"repos",
                                  {{{"repo_name", "r0"}, {"dir", "r0"}, {"bytes", 8}, {"entries", 1}},
                                   {{"repo_name", "r1"}, {"dir", "r1"}, {"bytes", 0}, {"entries", 0}},
                                   {{"repo_name", "r2"}, {"dir", "r2"}, {"bytes", 0}, {"entries", 0}}}},
                                 {"total_bytes", 8}})
                            .dump());
}

}  // namespace
