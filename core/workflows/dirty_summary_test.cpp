/*
 * Runs dirty_summary against real git repositories and worktrees built on disk, and compares the
 * counts as {modified, staged, untracked}. The fixture makes one clone with three tracked files,
 * and each test adds worktrees of it under the workflow folder, changes them and reads back the
 * rows. Captured log text and a counting probe check what the rows cannot show: which failures are
 * reported and when the hidden files are asked for.
 */
#include "core/workflows/dirty_summary.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/workflows/folders.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace workflows::remove {
namespace {

namespace fs = std::filesystem;
using listing::DirtyStats;

// A clone whose main branch holds a few tracked files, and a workflow folder for its worktrees.
struct Summary {
  // Must stay above folder, whose initializer calls repos.root(); members are initialized in
  // declaration order.
  test::RemoteRepos repos;
  fs::path folder = repos.root() / "workflows" / "wf";

  // The commits come before any worktree is added, so each worktree starts with a.txt, b.txt and
  // the policy file tracked.
  Summary() {
    test::commit_file(repos.clone(), "a.txt", "a\n", "a");
    test::commit_file(repos.clone(), "b.txt", "b\n", "b");
    test::commit_file(repos.clone(), ".claude/settings.json", "{}\n", "policy");
    fs::create_directories(folder);
  }
  // A worktree of the clone at folder/dir on a fresh branch.
  fs::path worktree(const std::string& dir) const {
    const fs::path at = folder / dir;
    // The branch name derives from dir, so a dir can be used once per fixture: git refuses to
    // create a branch that exists.
    test::git(repos.clone(), {"worktree", "add", "-q", "-b", "wf-" + dir, at.string()});
    return at;
  }
  // Describes a worktree without creating it, which lets a test list entries whose folder is
  // absent. The dir "moved" is the one that yields created = false.
  WorkflowRepoEntry entry(const std::string& dir) const {
    return {.name = "repo-" + dir, .main_repo_path = repos.clone(), .dir = dir, .branch = "wf-" + dir,
            .created = dir != "moved"};
  }
  // Runs a single entry through the public function; at(0) throws instead of reading past the end
  // if no row came back.
  RepoDirtySummary one(const std::string& dir, const listing::HiddenFilesProbe& hidden = {}) const {
    auto rows = dirty_summary(folder, {entry(dir)}, hidden);
    EXPECT_EQ(rows.size(), 1u);
    return rows.at(0);
  }
};

TEST(WorkflowDirtySummary, CountsByWhatTheWorktreeHolds) {
  Summary s;
  struct Case {
    std::string dir;
    std::function<void(const fs::path&)> change;
    DirtyStats want;
  };
  const std::vector<Case> cases = {
      {"clean", [](const fs::path&) {}, {0, 0, 0}},
      {"untracked-folder",
       [](const fs::path& wt) {
         for (const char* f : {"x/1.txt", "x/2.txt", "x/deep/3.txt"}) test::write_file(wt / f, "n\n");
       },
       {0, 0, 3}},
      {"staged-then-modified",
       [](const fs::path& wt) {
         // The file differs from HEAD in the index and again from the index on disk, so one path
         // counts both as staged and as modified: {1, 1, 0}.
         test::write_file(wt / "a.txt", "staged\n");
         test::git(wt, {"add", "a.txt"});
         test::write_file(wt / "a.txt", "staged and then changed\n");
       },
       {1, 1, 0}},
      {"staged-new", [](const fs::path& wt) {
         test::write_file(wt / "n.txt", "n\n");
         test::git(wt, {"add", "n.txt"});
       }, {0, 1, 0}},
      {"deleted", [](const fs::path& wt) { fs::remove(wt / "b.txt"); }, {1, 0, 0}},
      {"ignored", [](const fs::path& wt) {
         // The new .gitignore takes effect without being committed, so build/out.o is left out and
         // the ignore file itself is the one untracked entry.
         test::write_file(wt / ".gitignore", "build/\n");
         test::write_file(wt / "build/out.o", "o");
       }, {0, 0, 1}},  // .gitignore alone
  };
  for (const Case& c : cases) {
    c.change(s.worktree(c.dir));
    const RepoDirtySummary row = s.one(c.dir);
    EXPECT_EQ(row.dirty, std::optional(c.want)) << c.dir;
    EXPECT_FALSE(row.worktree_missing) << c.dir;
  }
}

TEST(WorkflowDirtySummary, MissingAndUnreadableWorktrees) {
  Summary s;
  // The workflow folder lies inside a repository of its own: an empty folder there must not be read
  // as that repository.
  test::git(s.repos.root(), {"init", "-q"});
  fs::create_directories(s.folder / "empty");
  // A bare repository opens but has no working tree to compare, so it reaches the second failure
  // path, where the status list is refused.
  test::git(s.repos.clone(), {"init", "-q", "--bare", (s.folder / "bare").string()});
  // The link's target is a healthy worktree, so the row can be reported missing just because of
  // the link itself.
  fs::create_directory_symlink(s.worktree("real"), s.folder / "link");

  test::LogCapture log;
  const auto rows = dirty_summary(s.folder, {s.entry("gone"), s.entry("empty"), s.entry("bare"), s.entry("link")});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (RepoDirtySummary{"repo-gone", "gone", "wf-gone", true, std::nullopt, true}));
  EXPECT_EQ(rows[1], (RepoDirtySummary{"repo-empty", "empty", "wf-empty", true, std::nullopt, false}));
  // A status list that cannot be taken is unknown too, never zero.
  EXPECT_EQ(rows[2].dirty, std::nullopt);
  EXPECT_FALSE(rows[2].worktree_missing);
  EXPECT_TRUE(rows[3].worktree_missing);  // a link in the worktree's place is not its folder

  const std::string text = log.text();
  const auto count = [&](std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("warning korvane_core::workflows::remove: dirty_summary: no se pudo abrir " +
                  (s.folder / "empty").string() + " ("),
            1u)
      << text;
  EXPECT_EQ(count("dirty_summary: no se pudo leer el status de " + (s.folder / "bare").string()), 1u) << text;
  // Two of the four rows warn: "empty" fails to open and "bare" fails to list. "gone" and "link"
  // count as missing folders and are not opened, so they log nothing.
  EXPECT_EQ(count("dirty desconocido"), 2u) << text;
}

TEST(WorkflowDirtySummary, HiddenPolicyFilesAreAskedOnceAndOnlyOnADeletion) {
  Summary s;
  // Atomic because the probe is called from inside the parallel loop, possibly on a worker thread.
  std::atomic<int> asked{0};
  const listing::HiddenFilesProbe probe = [&](git_repository&) {
    ++asked;
    return std::set<std::string>{".claude/settings.json", "opencode.json"};
  };
  const fs::path modified = s.worktree("modified");
  test::write_file(modified / "a.txt", "changed\n");
  test::write_file(modified / "b.txt", "changed\n");
  EXPECT_EQ(s.one("modified", probe).dirty, std::optional(DirtyStats{2, 0, 0}));
  // Two modified files and no deletion leave the probe uncalled, which spares its cost in the
  // common case.
  EXPECT_EQ(asked, 0);

  const fs::path hidden = s.worktree("hidden");
  fs::remove(hidden / ".claude" / "settings.json");
  EXPECT_EQ(s.one("hidden", probe).dirty, std::optional(DirtyStats{0, 0, 0}));
  EXPECT_EQ(asked, 1);
  fs::remove(hidden / "a.txt");
  fs::remove(hidden / "b.txt");
  asked = 0;
  // Three tracked files are now deleted and one of them is in the probe's set, so two count. The
  // probe still runs once for all three, not once per deletion.
  EXPECT_EQ(s.one("hidden", probe).dirty, std::optional(DirtyStats{2, 0, 0}));
  EXPECT_EQ(asked, 1);

  // Without an injected set nothing is proven hidden: the policy file's deletion counts.
  EXPECT_EQ(s.one("hidden").dirty, std::optional(DirtyStats{3, 0, 0}));
}

TEST(WorkflowDirtySummary, RowsKeepManifestOrder) {
  Summary s;
  EXPECT_TRUE(dirty_summary(s.folder, {}).empty());
  EXPECT_EQ(count_files(s.folder / "docs"), 0u);  // no documents folder

  std::vector<WorkflowRepoEntry> entries;
  for (int i = 0; i < 12; ++i) {
    // Names run against the index, w11 first and w0 last, so rows sorted by name or by completion
    // would not match the entries.
    const std::string dir = "w" + std::to_string(11 - i);
    // Indexes 0, 3, 6 and 9 get no worktree. The others get as many untracked files as their
    // index, so row 5 must report {0, 0, 5} and a swapped row shows up as a wrong count.
    if (i % 3 != 0) {
      const fs::path wt = s.worktree(dir);
      for (int k = 0; k < i; ++k) test::write_file(wt / ("u" + std::to_string(k)), "u");
    }
    entries.push_back(s.entry(dir));
  }
  // Stands last and has no worktree; it checks that created = false is carried from the entry to
  // its row.
  entries.push_back(s.entry("moved"));
  const auto rows = dirty_summary(s.folder, entries);
  ASSERT_EQ(rows.size(), entries.size());
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(rows[i].dir, entries[i].dir);
    EXPECT_EQ(rows[i].worktree_missing, i % 3 == 0);
    if (i % 3 != 0) { EXPECT_EQ(rows[i].dirty, std::optional(DirtyStats{0, 0, i})) << i; }
  }
  EXPECT_FALSE(rows.back().created);
}

}  // namespace
}  // namespace workflows::remove
