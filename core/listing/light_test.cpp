/*
 * Runs list_worktrees_light on real repositories that the git command line builds in temporary
 * folders, then checks the returned entries, their JSON form and the captured warnings. The first
 * test covers order and field values, the second the entries left out, the third the error for a
 * missing repository. Each log capture starts after the fixtures are built and just before the
 * listing, so the text searched comes from the call under test.
 */
#include "core/listing/light.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/write.h"
#include "tests/support/git_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_env.h"

namespace {
namespace fs = std::filesystem;

TEST(LightListing, MainFirstThenAliasesInByteOrder) {
  test::TempDir dir;
  const fs::path repo = dir / "repo";
  fs::create_directories(repo);
  test::git(repo, {"init", "-q"});
  test::git(repo, {"commit", "-q", "--allow-empty", "-m", "first line\n\nbody"});
  // In byte order "Zeta" (0x5A) comes before "alpha" (0x61) and "zeta" (0x7A); a sort that ignores
  // case would put alpha first and fail below.
  for (const char* alias : {"zeta", "Zeta", "alpha", "gone"})
    test::git(repo, {"worktree", "add", "-q", "-b", std::string("b-") + alias, (dir / "wts" / alias).string()});
  test::git(dir / "wts" / "alpha", {"checkout", "-q", "--detach"});
  // Only the folder goes; the repository keeps its record of the worktree, so the listing still
  // meets the name.
  fs::remove_all(dir / "wts" / "gone");

  const fs::path log = dir / "git-starts.log";
  // A `git` that records every start and then runs the real one.
  test::ScriptedGit recording(dir / "bin", "echo \"$@\" >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"\n");

  test::LogCapture captured;
  auto list = listing::list_worktrees_light("R", repo);
  ASSERT_TRUE(list.has_value()) << errors::fmt_core_error(list.error());
  EXPECT_NE(captured.text().find("warning korvane_core::listing: worktree 'gone' apunta a " +
                                 (dir / "wts" / "gone").string() + " (no existe), skip"),
            std::string::npos)
      << captured.text();
  std::vector<std::string> aliases;
  for (const auto& w : *list) aliases.push_back(w.alias);
  // The main worktree leads although 'Z' sorts before the 'r' of "repo", so it is placed first and
  // not sorted in.
  EXPECT_EQ(aliases, (std::vector<std::string>{"repo", "Zeta", "alpha", "zeta"}));
  // The fixtures ran git before the recording script was in place, so a log file here could only
  // come from the listing.
  EXPECT_FALSE(fs::exists(log)) << test::read_file(log);

  const auto& main = (*list)[0];
  EXPECT_TRUE(main.is_main);
  EXPECT_EQ(main.branch, "main");
  EXPECT_EQ(main.repo_name, "R");
  EXPECT_EQ(main.repo_path, repo);
  EXPECT_EQ(main.path.native(), repo.native() + "/") << "the working directory as libgit2 reports it";
  EXPECT_EQ(main.alias, "repo");
  ASSERT_TRUE(main.last_commit.has_value());
  // The commit message also has a blank line and a body; only its first line is kept.
  EXPECT_EQ(main.last_commit->message, "first line");
  EXPECT_EQ((*list)[2].branch, "(detached)");
  EXPECT_EQ((*list)[3].branch, "b-zeta");
  EXPECT_EQ((*list)[3].path, dir / "wts" / "zeta");
  EXPECT_FALSE((*list)[3].is_main);

  auto j = listing::light_to_json((*list)[3]);
  ASSERT_TRUE(j.has_value());
  std::vector<std::string> keys;
  for (const auto& [k, v] : j->items()) keys.push_back(k);
  // ordered_json iterates in insertion order, so this comparison fixes the order of the keys as
  // well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"repo_name", "repo_path", "alias", "path", "is_main", "branch",
                                            "upstream_full", "upstream_short", "upstream_inferred", "last_commit",
                                            "half_initialized"}));
  // The branch has no remote, hence null. operator[] on a non-const object would create a missing
  // key as null, so it is the key list above that proves the key was written.
  EXPECT_TRUE((*j)["upstream_full"].is_null());
  EXPECT_EQ((*j)["last_commit"]["hash"].get<std::string>().size(), 7u);
}

TEST(LightListing, BadPathsSkipOneEntryNotTheListing) {
  test::TempDir dir;
  const fs::path repo = dir / "repo";
  fs::create_directories(repo);
  test::git(repo, {"init", "-q"});
  test::git(repo, {"commit", "-q", "--allow-empty", "-m", "c"});
  test::git(repo, {"worktree", "add", "-q", "-b", "ok", (dir / "ok").string()});
  // Not UTF-8: once in the worktree's name, once only in its path.
  test::git(repo, {"worktree", "add", "-q", "-b", "bad-name", (dir / "caf\xe9").string()});
  // Git names the worktree after the last folder, "wt", so the name is valid and only the path
  // carries the 0xE9 byte.
  test::git(repo, {"worktree", "add", "-q", "-b", "bad-path", (dir / "d\xe9" / "wt").string()});
  // A worktree whose git folder was wrecked cannot be opened and is not half-initialised.
  test::git(repo, {"worktree", "add", "-q", "-b", "broken", (dir / "broken").string()});
  // The .git of a linked worktree is a file with a gitdir line. With that line gone the folder
  // still exists but cannot be opened, which is a different case from the missing folder in the
  // test above.
  test::write_file(dir / "broken" / ".git", "not a gitdir line\n");

  test::LogCapture log;
  auto list = listing::list_worktrees_light("R", repo);
  ASSERT_TRUE(list.has_value()) << errors::fmt_core_error(list.error());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].alias, "ok");
  const std::string lines = log.text();
  // A bad name is logged in quotes with its byte escaped as \xE9, while a bad path goes through
  // the lossy conversion expected next.
  EXPECT_NE(lines.find("warning korvane_core::listing: list_worktrees_light: skip worktree \"caf\\xE9\": path contains invalid UTF-8"),
            std::string::npos) << lines;
  EXPECT_NE(lines.find("list_worktrees_light: skip " + json_write::utf8_lossy((dir / "d\xe9" / "wt").string()) + ": path contains invalid UTF-8"),
            std::string::npos) << lines;
  EXPECT_NE(lines.find("list_worktrees_light: skip " + (dir / "broken").string() + ": io at abriendo worktree"),
            std::string::npos) << lines;
}

TEST(LightListing, RepositoryErrors) {
  test::TempDir dir;
  auto missing = listing::list_worktrees_light("R", dir / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is<errors::RepoNotFound>());
}

}  // namespace
