// For tests: a clone of a bare origin holding one user edit (a changed tracked file and a new
// untracked one), an upstream that moved on, and the checks that the edit survived.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/git_fixtures.h"
#include "tests/support/test_env.h"

namespace test {

inline constexpr const char* kMine = "mine\n";
inline constexpr const char* kNotes = "notes\n";

// What the upstream changes: a file apart from the edit, or the edited file itself.
enum class Upstream { Apart, SameFile, None };

struct Scenario {
  RemoteRepos repos;
  std::string start;     // HEAD of the clone before the task
  std::string upstream;  // origin/main after the push, fetched into the clone

  // local_commit: the clone has a commit of its own that also writes other.txt.
  explicit Scenario(Upstream change, bool edit = true, bool local_commit = false) {
    if (local_commit) commit_file(w(), "other.txt", "ours\n", "ours");
    if (change != Upstream::None) {
      auto other = repos.second_clone();
      if (change == Upstream::Apart) commit_file(other, "other.txt", "theirs\n", "apart");
      else commit_file(other, "README.md", "theirs\n", "same file");
      git(other, {"push", "-q", "origin", "main"});
    }
    git(w(), {"fetch", "-q", "origin"});
    start = head_of(w());
    upstream = trimmed(git(w(), {"rev-parse", "origin/main"}));
    if (edit) {
      write_file(w() / "README.md", kMine);
      write_file(w() / "notes.txt", kNotes);
    }
  }
  const std::filesystem::path& w() const { return repos.clone(); }

  bool stash_listed(const std::string& sha) const {
    return git(w(), {"stash", "list", "--format=%H"}).find(sha) != std::string::npos;
  }
  // The edit is in the working tree, or in the stash the outcome names (and that stash is listed).
  void expect_edit_kept(const nlohmann::json& outcome, bool in_stash) const {
    if (in_stash) {
      ASSERT_TRUE(outcome.contains("stash_sha")) << outcome.dump();
      const std::string sha = outcome["stash_sha"];
      EXPECT_TRUE(stash_listed(sha)) << sha;
      EXPECT_EQ(git(w(), {"show", sha + ":README.md"}), kMine);
      EXPECT_EQ(git(w(), {"show", sha + "^3:notes.txt"}), kNotes);
    } else {
      EXPECT_EQ(read_file(w() / "README.md"), kMine) << outcome.dump();
      EXPECT_EQ(read_file(w() / "notes.txt"), kNotes);
      EXPECT_EQ(trimmed(git(w(), {"stash", "list"})), "") << outcome.dump();
    }
  }
};

}  // namespace test
